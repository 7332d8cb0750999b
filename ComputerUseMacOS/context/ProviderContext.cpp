#include "ComputerUseMacOS/context/ProviderContext.hpp"

#include <string>
#include <string_view>

namespace corvane {

const PrivateSymbols& ProviderContext::privateSymbols() {
    std::call_once(privateSymbolsOnce_, [this] {
        privateSymbols_ = PrivateSymbols::resolve([this](std::string_view library, std::string_view name) {
            return platform.privateEntryPoints.resolveSymbol(std::string(library), std::string(name));
        });
    });
    return *privateSymbols_;
}

}  // namespace corvane

/*
 * Resolves the background-input entry points once and keeps them for later calls, whichever thread
 * asks first.
 */
#include "ComputerUseMacOS/context/ProviderContext.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace corvane {

const PrivateSymbols& ProviderContext::privateSymbols() {
    // If resolving throws, call_once leaves the flag unset, so the next call tries again.
    std::call_once(privateSymbolsOnce_, [this] {
        // The callbacks handed over below keep this reference, so the entry points must outlive
        // the stored symbols.
        PrivateEntryPoints& entryPoints = platform.privateEntryPoints;
        PrivateSymbols::Loaded loaded{
            [&entryPoints](SyntheticEvent& event, CGPoint point) { entryPoints.setWindowLocation(event, point); },
            [&entryPoints](const ProcessSerialNumber& psn, const EventRecord& record) {
                return entryPoints.postEventRecordTo(psn, record);
            },
            [&entryPoints](int32_t pid, ProcessSerialNumber& psn) { return entryPoints.getProcessForPID(pid, psn); },
        };
        privateSymbols_ = PrivateSymbols::resolve(
            [&entryPoints](std::string_view library, std::string_view name) {
                return entryPoints.resolveSymbol(std::string(library), std::string(name));
            },
            std::move(loaded));
    });
    return *privateSymbols_;
}

}  // namespace corvane

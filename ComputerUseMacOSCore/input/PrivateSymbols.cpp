/*
 * Checks that the needed entry points can be found and returns either the callable set or the
 * names that are missing.
 */
#include "ComputerUseMacOSCore/input/PrivateSymbols.hpp"

#include <array>
#include <utility>

namespace corvane {

PrivateSymbols PrivateSymbols::resolve(
    const std::function<bool(std::string_view library, std::string_view name)>& lookup, Loaded entryPoints) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> wanted = {{
        {skyLightPath, "CGEventSetWindowLocation"},
        {skyLightPath, "SLPSPostEventRecordTo"},
        {applicationServicesPath, "GetProcessForPID"},
    }};
    PrivateSymbols symbols;
    for (const auto& [library, name] : wanted) {
        // A name not found in its own library is looked up once more with no library named.
        if (!lookup(library, name) && !lookup({}, name)) symbols.missing.emplace_back(name);
    }
    // One missing name withholds the whole set, which is what loadedOrThrow tests for.
    if (symbols.missing.empty()) symbols.loaded = std::move(entryPoints);
    return symbols;
}

}  // namespace corvane

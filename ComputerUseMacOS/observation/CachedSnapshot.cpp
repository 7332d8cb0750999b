/*
 * Resolves what a follow-up request refers to: the remembered snapshot it names, and one element
 * record inside it. The returned record reference points into the snapshot's buffer, so the caller
 * must keep that snapshot alive while using it.
 */
#include "ComputerUseMacOS/observation/Observation.hpp"

#include <limits>
#include <string>

#include "ComputerUseMacOS/protocol/ParameterReaders.hpp"
#include "ComputerUseMacOS/protocol/ProviderError.hpp"

namespace corvane::observation {

const ElementRecord& element(const Snapshot& snapshot, int64_t index) {
    // The range is tested before narrowing, because 4294967301 cast to a 32-bit int would become 5
    // and find the wrong element.
    if (index >= std::numeric_limits<int>::min() && index <= std::numeric_limits<int>::max()) {
        if (const ElementRecord* found = snapshot.elements.find(static_cast<int>(index))) return *found;
    }
    throw ProviderError::coded("element_not_found", "element " + std::to_string(index) +
                                                        " is not in the current cached snapshot for " +
                                                        snapshot.app.name +
                                                        "; run get-app-state again and use a fresh element index");
}

std::shared_ptr<const Snapshot> cachedSnapshot(const SnapshotCache& cache, const Params& params) {
    auto found = params.find("app");
    const std::string* app = found == params.end() ? nullptr : found->second.asString();
    // The window selectors go in as callables, so a malformed one raises its error only if the
    // lookup asks for it.
    return cache.lookup(
        app ? std::string_view(*app) : std::string_view(), snapshotNamespace(params),
        [&] { return requestedWindowId(params); }, [&] { return requestedWindowIndex(params); });
}

}  // namespace corvane::observation

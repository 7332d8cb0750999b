#include <algorithm>
#include <limits>
#include <set>

#include "ComputerUseMacOS/accessibility/AccessibilityMessaging.hpp"
#include "ComputerUseMacOS/actions/AccessibilityActionability.hpp"
#include "ComputerUseMacOS/actions/Actions.hpp"
#include "ComputerUseMacOS/apps/AccessibilityWindows.hpp"
#include "ComputerUseMacOS/apps/Apps.hpp"
#include "ComputerUseMacOS/apps/WindowCapture.hpp"
#include "ComputerUseMacOS/observation/Observation.hpp"
#include "ComputerUseMacOS/protocol/ParameterReaders.hpp"
#include "ComputerUseMacOS/protocol/ProviderError.hpp"
#include "ComputerUseMacOSCore/actions/ElementActionability.hpp"

namespace corvane::actions {
namespace {

// Seconds, added to the clock's current time to form the deadline for the enabled check.
constexpr double enabledBudgetSeconds = 0.5;

/// "elementIndex", "fromElementIndex" and "toElementIndex" where given, in that order; one of the wrong type
/// or with a fraction is refused here, before anything is observed or sent.
std::vector<int64_t> requestedIndexes(const Params& params) {
    std::vector<int64_t> indexes;
    for (const char* key : {"elementIndex", "fromElementIndex", "toElementIndex"}) {
        if (const std::optional<int64_t> index = optionalInteger(params, key)) indexes.push_back(*index);
    }
    return indexes;
}

ProviderError elementNotFound(int64_t index, const char* what) {
    return ProviderError::coded("element_not_found", "element " + std::to_string(index) + " " + what +
                                                         "; run get-app-state again and use a fresh element index");
}

const ElementRecord* recordOf(const Snapshot& snapshot, int64_t index) {
    // Records are looked up by int. Without this test an index such as 4294967297 would narrow to
    // 1 and could return an unrelated element.
    if (index < std::numeric_limits<int>::min() || index > std::numeric_limits<int>::max()) return nullptr;
    return snapshot.elements.find(static_cast<int>(index));
}

}  // namespace

Snapshot currentSnapshot(ProviderContext& context, const Params& params, bool needsFocus) {
    context.snapshotCache.prune(context.platform.clock.now());
    const std::shared_ptr<const Snapshot> cached = observation::cachedSnapshot(context.snapshotCache, params);
    const std::vector<int64_t> requested = requestedIndexes(params);

    Params fresh = params;
    fresh["noScreenshot"] = JSONValue::boolean(true);
    fresh["restoreWindow"] = JSONValue::boolean(false);

    std::optional<Snapshot> current;
    if (cached && cached->scope) {
        const std::set<int>& walked = cached->scope->walkedIndexes;
        const bool insideScope =
            !requested.empty() && std::all_of(requested.begin(), requested.end(), [&](int64_t index) {
                return index >= std::numeric_limits<int>::min() && index <= std::numeric_limits<int>::max() &&
                       walked.count(static_cast<int>(index));
            });
        if (insideScope || (requested.empty() && needsFocus)) {
            Params subtree = fresh;
            subtree["rootElementIndex"] = JSONValue::number(cached->scope->rootIndex);
            try {
                Snapshot observed = observation::observe(context, WindowTarget::parse(subtree));
                if (!requested.empty() || observed.focusedElementId) current = std::move(observed);
            } catch (const ProviderError&) {
                // The whole window is observed instead.
            }
        }
    }
    if (!current) {
        try {
            current = observation::observe(context, WindowTarget::parse(fresh));
        } catch (const ProviderError& error) {
            if (error.code() != "window_not_found" || !restoreWindowRequested(params)) throw;
            // With no window on screen (all minimized, or the application hidden) the window has to come
            // forward before it can be observed at all; an unknown window of a visible application raises nothing.
            // A window named by its number comes forward when the application has it, minimized, whatever else
            // is on screen.
            const WindowTarget target = WindowTarget::parse(fresh);
            const AppDescriptor app = apps::resolveApp(context.platform.workspace, target.query);
            if (target.windowId) {
                if (!observation::ownsWindow(context.platform.windowServer, app.pid, *target.windowId)) throw;
            } else if (!WindowCapture::candidates(context.platform.windowServer, app.pid).empty()) {
                throw;
            }
            recoverWindow(context.platform, app, target.windowId, std::nullopt);
            current = observation::observe(context, WindowTarget::parse(fresh));
        }
    }
    validateRequestedElements(cached.get(), *current, requested);
    return std::move(*current);
}

void bringForward(Platform& platform, const Params& params, const Snapshot& snapshot) {
    if (restoreWindowRequested(params)) recoverWindow(platform, snapshot.app, snapshot.windowId, snapshot.windowBounds);
}

void validateRequestedElements(const Snapshot* cached, const Snapshot& current,
                               const std::vector<int64_t>& requestedIndexes) {
    // Actions given by coordinates or focus need no earlier snapshot, so a missing cache is an
    // error only once an index is used.
    if (requestedIndexes.empty()) return;
    if (!cached) {
        throw ProviderError::coded("element_not_found",
                                   "element indexes require a fresh get-app-state snapshot for this app/window");
    }
    for (int64_t index : requestedIndexes) {
        const ElementRecord* before = recordOf(*cached, index);
        const ElementRecord* now = recordOf(current, index);
        // In a scoped snapshot, being in the element table is not enough: the index must also
        // belong to the part that was walked.
        if (!before || !now || (current.scope && !current.scope->walkedIndexes.count(static_cast<int>(index)))) {
            throw elementNotFound(index, "is stale");
        }
        // The same number can come to stand for another element. If index 7 was one control and is
        // now another with a different signature, the action stops here instead of hitting the
        // wrong one.
        if (before->signature != now->signature) throw elementNotFound(index, "changed since the last snapshot");
    }
}

void requireEnabled(Platform& platform, const ElementRecord& record, const Snapshot& snapshot) {
    AccessibilityActionability ax(platform, snapshot.app.pid, platform.clock.now() + enabledBudgetSeconds);
    const bool enabled = ElementActionability::waitUntilEnabled(record.element, ax);
    // Tested before the result, so that an app that did not reply is reported as not responding
    // and not as having a disabled element.
    if (ax.unanswered()) AccessibilityMessaging::throwAppNotResponding(snapshot.app.name);
    if (!enabled) throw elementNotEnabled(record.index);
}

ProviderError elementNotEnabled(int index) {
    return ProviderError::coded("element_not_enabled",
                                "element " + std::to_string(index) +
                                    " is disabled, so no input was sent; do what enables it first, then run "
                                    "get-app-state and retry once its line no longer lists disabled");
}

const ElementRecord* focusedRecord(const Snapshot& snapshot) {
    if (!snapshot.focusedElementId) return nullptr;
    return snapshot.elements.find(*snapshot.focusedElementId);
}

}  // namespace corvane::actions

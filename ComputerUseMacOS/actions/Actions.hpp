#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ComputerUseMacOS/context/ProviderContext.hpp"
#include "ComputerUseMacOS/observation/ElementRecord.hpp"
#include "ComputerUseMacOS/observation/Snapshot.hpp"
#include "ComputerUseMacOS/platform/Platform.hpp"
#include "ComputerUseMacOS/protocol/JSONValue.hpp"
#include "ComputerUseMacOS/protocol/ProviderError.hpp"

namespace corvane::actions {

// Element actions: the wrapper every action method runs in, element targeting, pointer targets, and the
// methods of this area.

/// The body of an action method: returns the action object ("path", "actionName", "fallbackReason",
/// optionally "verification"), or throws.
using ActionBody = std::function<nlohmann::json()>;

/// Runs the body, observes the window again and answers with its state plus the "action" object, whose
/// "delivery" and "targetWindowId" it sets. An accessibility action without a verdict that shows no change
/// is watched for a late change and called "suspected_noop" when none comes. When the named window is gone
/// afterwards, answers with the application's current window ("window_changed"). Throws the body's errors
/// unchanged (then nothing is observed) and observation errors otherwise.
nlohmann::json actionResult(ProviderContext& context, const Params& params, const ActionBody& action);

/// The get-app-state result of the snapshot with "action" added; sets its "targetWindowId".
nlohmann::json renderActionResult(Capture& capture, nlohmann::json action, const Snapshot& snapshot);

/// An action object: "path", "actionName" and "fallbackReason" always (null when absent), "verification" only
/// when given.
nlohmann::json actionMetadata(const std::string& path, const std::optional<std::string>& actionName,
                              const std::optional<std::string>& fallbackReason,
                              const std::optional<nlohmann::json>& verification);

/// {"state": "unverified", "reason": reason, "actualPreview": null}.
nlohmann::json unverified(const std::string& reason);

/// Whether two snapshots show the same state: equal tree text, window bounds and window list.
bool sameState(const Snapshot& a, const Snapshot& b);

/// Polls the window every 0.2 s for up to 1 s (no screenshot, never raising the window) for a change
/// against `before`; the snapshot that shows it (with the screenshot the request asked for), or none.
std::optional<Snapshot> observeLateChange(ProviderContext& context, const Snapshot& before, const Params& params);

/// Performs the named accessibility action when the element lists it (letter case aside); whether it was
/// performed. Throws "action_timeout" when the application does not answer.
bool performAction(Platform& platform, const AXElement& element, const std::string& action);

/// Throws "action_timeout" for a write or action `what` that the application left unanswered.
[[noreturn]] void throwUnansweredWrite(const std::string& what);

/// Reads "AXValue" every 25 ms for up to 0.5 s until `settled` holds for it; the last value read (none after
/// a failed read).
std::optional<AXValue> settledValueReadback(Platform& platform, const AXElement& element,
                                            const std::function<bool(const AXValue&)>& settled);

/// Whether "restoreWindow" is the boolean true: foreground delivery (see foregroundRequested).
bool restoreWindowRequested(const Params& params);

/// Observes the request's window again for an action (without a screenshot, keeping a subtree scope where
/// the request stays inside it) and checks that the requested indexes still name the same elements. It raises
/// nothing, so that a request refused for its arguments or indexes leaves the desktop as it was; only a window
/// that cannot be seen where it stands (minimized or hidden) is brought forward first for a foreground request.
Snapshot currentSnapshot(ProviderContext& context, const Params& params, bool needsFocus);

/// Brings the snapshot's application and window forward when the request asks for foreground delivery
/// ("restoreWindow" true). Each action calls it once, after every check of its arguments and target and just
/// before the first step that changes anything.
void bringForward(Platform& platform, const Params& params, const Snapshot& snapshot);

/// Throws "element_not_found" when a requested index is unknown, stale or names another element now.
void validateRequestedElements(const Snapshot* cached, const Snapshot& current,
                               const std::vector<int64_t>& requestedIndexes);

/// Returns once the element is enabled (waiting up to 0.5 s); throws "element_not_enabled", or
/// "action_timeout" when the application stops answering.
void requireEnabled(Platform& platform, const ElementRecord& record, const Snapshot& snapshot);

/// "element_not_enabled" for the element of that index.
ProviderError elementNotEnabled(int index);

/// The record of the snapshot's focused element, or none.
const ElementRecord* focusedRecord(const Snapshot& snapshot);

/// A point in window coordinates on the screen (added to the window bounds' minimum x and y).
CGPoint screenPoint(const Snapshot& snapshot, double x, double y);
/// The centre of a window-relative frame on the screen.
CGPoint screenCentre(const Snapshot& snapshot, const CGRect& localFrame);

/// A screen point at which a pointer click reaches the element; throws "element_not_clickable",
/// "element_not_enabled" or "action_timeout".
CGPoint pointerTarget(Platform& platform, const ElementRecord& record, const Snapshot& snapshot);

/// "click": an element by index or a point in the window, with any button and up to three clicks.
nlohmann::json clickMethod(ProviderContext& context, const Params& params);

/// "typeText": into the focused element (accessibility insertion, else key events judged by read-back), or
/// by index into that element through accessibility only.
nlohmann::json typeTextMethod(ProviderContext& context, const Params& params);
/// "pressKey": one chord as key events.
nlohmann::json pressKeyMethod(ProviderContext& context, const Params& params);
/// "hotkey": a chord; a select-all chord selects the focused text through accessibility where it can.
nlohmann::json hotkeyMethod(ProviderContext& context, const Params& params);
/// "pasteText": accessibility insertion into the focused element, else the text pasted through the
/// pasteboard, whose previous contents are put back.
nlohmann::json pasteTextMethod(ProviderContext& context, const Params& params);

/// "setValue": writes an element's AXValue, coerced to the type it holds, and reads it back.
nlohmann::json setValueMethod(ProviderContext& context, const Params& params);

/// "performSecondaryAction": one of the accessibility actions an element lists, by raw or readable name.
nlohmann::json performSecondaryActionMethod(ProviderContext& context, const Params& params);

/// "scroll": pages in a direction, by the element's page actions or by wheel lines at a point.
nlohmann::json scrollMethod(ProviderContext& context, const Params& params);

/// "drag": the left button from one element or point to another.
nlohmann::json dragMethod(ProviderContext& context, const Params& params);

}  // namespace corvane::actions

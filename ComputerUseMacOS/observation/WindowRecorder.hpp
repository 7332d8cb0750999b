#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "ComputerUseMacOS/apps/AppDescriptor.hpp"
#include "ComputerUseMacOS/observation/Snapshot.hpp"
#include "ComputerUseMacOS/platform/Platform.hpp"

namespace corvane::observation {

/// A window of a running application written down as a scene of the simulated desktop (docs/scene-format.md,
/// "Recorded windows"): the application with that one window, its whole accessibility tree as the walk and
/// the actions read it, the window-list entry and the screens. Replayed, an observation of the window reads
/// what the application answered while it was recorded.
struct WindowRecording {
    nlohmann::json scene;
    /// The element ids of `scene`, in the order the tree was read.
    size_t elementCount = 0;
    /// What the recording could not keep as the application had it (element references leaving the window,
    /// a tree cut at the element limit); empty when it kept everything it read.
    std::vector<std::string> notes;
    /// The scene id of every recorded element, so that an element an earlier observation indexed can be named.
    std::unordered_map<AXElement, std::string, AXElementHash> ids;
};

/// Reads the window of `observed` (its accessibility window, its window-list entry) and the screens. Secret
/// text fields are written without their text. Element ids are "w" for the window and "e1", "e2", ... in
/// depth-first order. Throws ProviderError "action_timeout" when the application stops answering and
/// "window_not_found" when the window went away during the read.
WindowRecording recordWindowTree(Platform& platform, const AppDescriptor& app, const Snapshot& observed);

/// `text` as valid UTF-8, each ill-formed sequence replaced by U+FFFD: a scene is a JSON text, and a replay reads
/// the replaced text.
std::string validUtf8(std::string_view text);

/// The most elements a recording keeps: far more than an observation shows, so that everything an
/// observation of the replayed window walks is in it.
inline constexpr size_t maxRecordedElements = 50000;

}  // namespace corvane::observation

#include <optional>

#include "ComputerUseMacOS/apps/Apps.hpp"
#include "ComputerUseMacOS/capture/Base64.hpp"
#include "ComputerUseMacOS/capture/PngEncoder.hpp"
#include "ComputerUseMacOS/capture/WindowImageCapture.hpp"
#include "ComputerUseMacOS/observation/Observation.hpp"
#include "ComputerUseMacOS/observation/WindowRecorder.hpp"
#include "ComputerUseMacOS/permissions/PermissionStatus.hpp"
#include "ComputerUseMacOS/protocol/ProviderError.hpp"

namespace corvane::observation {
namespace {

/// A window that changes between the observations around the read is read again, up to this many times in all.
constexpr int recordingAttempts = 3;

/// A capture that shows other windows covering this one is taken again once after this long: the first capture
/// of a window may have to read the screen while the window draws itself into its own pixels.
constexpr double coveredRetrySeconds = 0.6;

/// Recorded images are written once and read by every replay: they are compressed as small as the encoder can.
constexpr PngEncoderSettings recordedImageEncoding{12, PngRowFilter::paeth, false};

std::optional<Bitmap> windowPixels(Platform& platform, const Snapshot& observed) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::optional<CapturedImage> image =
            WindowImageCapture::captureImage(platform.capture, observed.windowId, observed.windowBounds);
        if (!image) return std::nullopt;
        if (!image->image.coveredByOtherWindows) return std::move(image->image);
        platform.clock.sleep(coveredRetrySeconds);
    }
    return std::nullopt;
}

/// The scene id of each element of the window's last observation, by its index there: a recording session
/// finds the element an action named by index in the scene this way. Empty when the window was not observed.
nlohmann::json indexedIds(ProviderContext& context, const Params& params, uint32_t windowId,
                          const std::unordered_map<AXElement, std::string, AXElementHash>& ids) {
    nlohmann::json indexed = nlohmann::json::object();
    std::shared_ptr<const Snapshot> seen;
    try {
        seen = cachedSnapshot(context.snapshotCache, params);
    } catch (const ProviderError&) {
        return indexed;
    }
    if (!seen || seen->windowId != windowId) return indexed;
    for (const int index : seen->elementOrder) {
        const ElementRecord* record = seen->elements.find(index);
        if (!record) continue;
        if (auto found = ids.find(record->element); found != ids.end()) indexed[std::to_string(index)] = found->second;
    }
    return indexed;
}

}  // namespace

nlohmann::json recordWindowMethod(ProviderContext& context, const Params& params) {
    const WindowTarget target = WindowTarget::parse(params);
    Platform& platform = context.platform;
    const AppDescriptor app = apps::resolveApp(platform.workspace, target.query);
    // Indexes are numbered afresh, as a replay's first observation numbers them.
    const PreviousSnapshot none = [](uint32_t) { return std::shared_ptr<const Snapshot>(); };

    for (int attempt = 1;; ++attempt) {
        const Snapshot before = buildSnapshot(platform, app, false, target.windowId, target.windowIndex, false,
                                              std::nullopt, none);
        std::optional<WindowRecording> recording;
        try {
            recording = recordWindowTree(platform, app, before);
        } catch (const ProviderError& error) {
            if (error.code() != "window_not_found" || attempt == recordingAttempts) throw;
            continue;
        }
        std::optional<Bitmap> pixels;
        if (target.includeScreenshot && screenCaptureTrustedSettled(platform)) pixels = windowPixels(platform, before);
        // The tree is kept only when an observation after the read renders what the one before it did, so the
        // recording is of one state of the window, not a mixture of two.
        // Asked as the first was: a window named by its number may not be one the accessibility tree can be
        // matched to by number (a toolkit that reports no screen positions is matched by focus).
        const Snapshot after = buildSnapshot(platform, app, false, target.windowId, target.windowIndex, false,
                                             std::nullopt, none);
        if (after.treeText != before.treeText || after.windowId != before.windowId) {
            if (attempt == recordingAttempts) {
                throw ProviderError::coded("accessibility_error",
                                           "the window kept changing while it was being recorded (" +
                                               std::to_string(recordingAttempts) +
                                               " tries); record it again once it is still");
            }
            continue;
        }

        nlohmann::json result{{"scene", std::move(recording->scene)},
                              {"treeText", validUtf8(before.treeText)},
                              {"windowId", before.windowId},
                              {"elementCount", recording->elementCount},
                              {"notes", recording->notes}};
        result["elementIds"] = indexedIds(context, params, before.windowId, recording->ids);
        result["image"] = nullptr;
        if (pixels) {
            if (std::optional<std::vector<uint8_t>> png = encodePng(*pixels, recordedImageEncoding)) {
                result["image"] = {{"png", base64Encoded(*png)}, {"width", pixels->width}, {"height", pixels->height}};
            }
        }
        if (target.includeScreenshot && result["image"].is_null()) {
            result["notes"].push_back("the window's pixels could not be captured; a replay draws the window");
        }
        return result;
    }
}

}  // namespace corvane::observation

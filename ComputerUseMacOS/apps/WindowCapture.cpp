/*
 * Reads the window server's loosely typed records into candidates, ranks them and picks the one to
 * observe. A record without a usable owner, number, layer or bounds is dropped, whereas a missing
 * title, alpha, sharing state or on-screen flag leaves the candidate's default. Choosing works
 * purely on the list passed in, without asking the window server again, and the image callback
 * runs only once a window has been chosen.
 */
#include "ComputerUseMacOS/apps/WindowCapture.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ComputerUseMacOSCore/text/UnicodeText.hpp"

namespace corvane {
namespace {

std::optional<double> number(const WindowInfo& info, const char* key) {
    auto it = info.find(key);
    if (it == info.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

/// A number that is exactly an integer within [low, high].
std::optional<int64_t> integer(const WindowInfo& info, const char* key, double low, double high) {
    auto it = info.find(key);
    if (it == info.end() || !it->is_number()) return std::nullopt;
    if (it->is_number_integer()) {
        if (it->is_number_unsigned()) {
            const uint64_t u = it->get<uint64_t>();
            // Only the upper limit matters for an unsigned value, since both callers pass a
            // negative lower one.
            if (static_cast<double>(u) > high) return std::nullopt;
            return static_cast<int64_t>(u);
        }
        const int64_t i = it->get<int64_t>();
        if (static_cast<double>(i) < low || static_cast<double>(i) > high) return std::nullopt;
        return i;
    }
    const double d = it->get<double>();
    // A whole number stored as floating point is accepted: 3.0 gives 3, 3.5 gives nothing. The
    // range test also keeps the cast below defined.
    if (!std::isfinite(d) || d != std::trunc(d) || d < low || d > high) return std::nullopt;
    return static_cast<int64_t>(d);
}

std::optional<CGRect> rectangle(const WindowInfo& info) {
    auto it = info.find("kCGWindowBounds");
    if (it == info.end() || !it->is_object()) return std::nullopt;
    auto x = number(*it, "X");
    auto y = number(*it, "Y");
    auto width = number(*it, "Width");
    auto height = number(*it, "Height");
    if (!x || !y || !width || !height) return std::nullopt;
    return CGRect{{*x, *y}, {*width, *height}};
}

/// A number as an unsigned 32-bit window number, wrapping as the platform's conversion does.
uint32_t windowNumber(double value) {
    // Values the 64-bit cast could not hold become 0. Others lose their fraction and keep the low
    // 32 bits, so 4294967301.0 gives 5.
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(value));
}

std::optional<WindowCandidate> candidate(const WindowInfo& info, int32_t pid) {
    constexpr double int32Min = std::numeric_limits<int32_t>::min();
    constexpr double int32Max = std::numeric_limits<int32_t>::max();
    // An empty optional never equals a number, so a missing or fractional owner is rejected
    // together with other processes' windows.
    if (integer(info, "kCGWindowOwnerPID", int32Min, int32Max) != pid) return std::nullopt;
    WindowCandidate c;
    auto numberField = info.find("kCGWindowNumber");
    if (numberField == info.end() || !numberField->is_number()) return std::nullopt;
    c.windowId = numberField->is_number_integer() ? static_cast<uint32_t>(numberField->get<int64_t>())
                                                  : windowNumber(numberField->get<double>());
    // These limits lie just inside the int64_t range, so integer() can cast whatever passes them.
    auto layer = integer(info, "kCGWindowLayer", -9.2e18, 9.2e18);
    if (!layer) return std::nullopt;
    c.layer = *layer;
    auto bounds = rectangle(info);
    // Written as negated comparisons so that a NaN size is rejected too; a plain "less than 48"
    // test would let it through.
    if (!bounds || !(bounds->width() >= 48) || !(bounds->height() >= 48)) return std::nullopt;
    c.bounds = *bounds;
    if (auto alpha = number(info, "kCGWindowAlpha")) {
        if (!(*alpha > 0.01)) return std::nullopt;
        c.alpha = *alpha;
    }
    if (auto sharing = number(info, "kCGWindowSharingState")) {
        if (*sharing == 0) return std::nullopt;
        // A state too large to cast, or not finite, is kept as 1, which still counts as shareable.
        c.sharingState = std::isfinite(*sharing) && std::fabs(*sharing) < 9.2e18 ? static_cast<int64_t>(*sharing) : 1;
    }
    if (auto onScreen = info.find("kCGWindowIsOnscreen"); onScreen != info.end() && onScreen->is_boolean()) {
        c.isOnScreen = onScreen->get<bool>();
    }
    if (auto name = info.find("kCGWindowName"); name != info.end() && name->is_string()) {
        c.title = name->get<std::string>();
    }
    return c;
}

}  // namespace

// The bonuses are added to the area rather than ranked above it. An opaque, titled, on-screen 800
// by 600 window in layer 0 scores 480,000 + 1,000,000,000 + 10,000,000 + 1,000,000 + 100,000 =
// 1,011,580,000, but 1,000,000 extra square points make up for being off screen.
int64_t WindowCandidate::score() const {
    // The area saturates instead of overflowing on absurd bounds.
    constexpr double maxArea = 4e18;
    const double area = bounds.width() * bounds.height();
    int64_t score = 0;
    // The cap leaves ample room below the int64_t maximum for the bonuses. A NaN area fails both
    // tests and counts as 0.
    if (area >= maxArea) score = static_cast<int64_t>(maxArea);
    else if (area > 0) score = static_cast<int64_t>(area);
    if (layer == 0) score += 1'000'000'000;
    if (title && !title->empty()) score += 10'000'000;
    if (isOnScreen) score += 1'000'000;
    if (alpha >= 0.99) score += 100'000;
    return score;
}

std::vector<WindowCandidate> WindowCapture::candidates(WindowServer& windowServer, int32_t pid) {
    std::vector<WindowCandidate> result;
    const auto list = windowServer.copyWindowInfo(kCGWindowListOptionOnScreenOnly, kCGNullWindowID);
    if (!list) return result;
    for (const WindowInfo& info : *list) {
        // One record that is not an object discards the whole list, valid records included, before
        // any is read.
        if (!info.is_object()) return {};
    }
    for (const WindowInfo& info : *list) {
        if (auto c = candidate(info, pid)) result.push_back(std::move(*c));
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const WindowCandidate& a, const WindowCandidate& b) { return a.score() > b.score(); });
    return result;
}

std::optional<WindowCapture> WindowCapture::resolve(const std::vector<WindowCandidate>& candidates,
                                                    const std::optional<std::string>& titleHint,
                                                    std::optional<uint32_t> windowId,
                                                    std::optional<int64_t> windowIndex, bool capture,
                                                    const ImageCapture& captureImage) {
    std::optional<WindowCandidate> chosen;
    // An id takes precedence over an index, and either is binding: if it fits no candidate, the
    // result is nothing, with no fallback to title or score.
    if (windowId) {
        auto it = std::find_if(candidates.begin(), candidates.end(),
                               [&](const WindowCandidate& c) { return c.windowId == *windowId; });
        if (it != candidates.end()) chosen = *it;
    } else if (windowIndex) {
        // Positions skip other layers: with candidates in layers 0, 25 and 0, index 1 means the
        // third one.
        std::vector<const WindowCandidate*> normal;
        for (const WindowCandidate& c : candidates) {
            if (c.layer == 0) normal.push_back(&c);
        }
        if (*windowIndex >= 0 && static_cast<uint64_t>(*windowIndex) < normal.size()) {
            chosen = *normal[static_cast<size_t>(*windowIndex)];
        }
    } else if (!candidates.empty()) {
        // The title hint only reorders. If it is absent or equals no title, nothing matches and
        // the best score decides.
        auto matches = [&](const WindowCandidate& c) {
            return titleHint && c.title && UnicodeText::canonicallyEqual(*c.title, *titleHint);
        };
        std::vector<WindowCandidate> ordered = candidates;
        std::stable_sort(ordered.begin(), ordered.end(), [&](const WindowCandidate& a, const WindowCandidate& b) {
            if (matches(a) != matches(b)) return matches(a);
            return a.score() > b.score();
        });
        chosen = ordered.front();
    }
    if (!chosen) return std::nullopt;
    WindowCapture result{chosen->windowId, chosen->layer, chosen->bounds, chosen->title, std::nullopt};
    // A callback that yields no image leaves the field empty; the chosen window is still returned.
    if (capture && captureImage) result.image = captureImage(chosen->windowId, chosen->bounds);
    return result;
}

}  // namespace corvane

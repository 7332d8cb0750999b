#pragma once

#include <optional>

#include "ComputerUseMacOSCore/permissions/DisplayLayout.hpp"
#include "ComputerUseMacOSVocabulary/Geometry.hpp"

namespace corvane {

/// Where the drag assistant's panel goes, in framework coordinates (bottom-left origin).
struct DragAssistantPlacement {
    /// The panel's content size.
    static constexpr CGSize panelSize{390, 92};
    /// Used when neither a fallback frame nor a main screen is known.
    static constexpr CGRect defaultVisibleFrame{{0, 0}, {900, 700}};

    /// Keeps the panel 10 points inside `visible`: raised to the lower bounds first, then lowered to the upper
    /// bounds, so the upper bound wins when the panel does not fit.
    static CGPoint clampedOrigin(CGPoint origin, CGSize panel, const CGRect& visible);
    /// Centred horizontally, 24 points above the bottom of the fallback frame (else the main screen's visible
    /// frame, else the default), clamped.
    static CGPoint fallbackOrigin(CGSize panel, const std::optional<CGRect>& fallbackVisibleFrame,
                                  const DisplayLayout& layout);
    /// Inside the Settings window's bottom-right corner, 18 points from both edges, clamped to the visible
    /// frame of the screen the Settings window overlaps most.
    static CGPoint originNearSettingsWindow(const CGRect& settingsFrame, CGSize panel, const DisplayLayout& layout);
};

}  // namespace corvane

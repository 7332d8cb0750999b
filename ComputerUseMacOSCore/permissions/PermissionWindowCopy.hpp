#pragma once

#include <optional>
#include <string_view>

namespace corvane {

/// Every text of the permission window and the drag assistant, in English or Simplified Chinese.
struct PermissionWindowCopy {
    std::string_view windowTitle;
    std::string_view checkingTitle;
    std::string_view readyTitle;
    std::string_view enableTitle;
    std::string_view checkingSubtitle;
    std::string_view readySubtitle;
    std::string_view permissionSubtitle;
    std::string_view accessibilityTitle;
    std::string_view accessibilityDetail;
    std::string_view screenshotsTitle;
    std::string_view screenshotsDetail;
    std::string_view screenRecordingDescription;
    std::string_view allowButton;
    std::string_view doneButton;
    std::string_view dragWindowTitle;
    std::string_view dragAccessibilityInstruction;
    std::string_view dragScreenshotsInstruction;
    std::string_view closeButtonDescription;

    /// The Chinese copy for "zh" and identifiers starting with "zh-cn" or "zh-hans" (after trimming, lower-casing
    /// and turning "_" into "-"); English for every other identifier, an empty one and none.
    explicit PermissionWindowCopy(std::optional<std::string_view> localeIdentifier);

    /// Whether that identifier selects the Chinese copy.
    static bool prefersChinese(std::optional<std::string_view> localeIdentifier);
    static const PermissionWindowCopy& english();
    static const PermissionWindowCopy& chinese();

    friend bool operator==(const PermissionWindowCopy&, const PermissionWindowCopy&) = default;

private:
    PermissionWindowCopy() = default;
};

}  // namespace corvane

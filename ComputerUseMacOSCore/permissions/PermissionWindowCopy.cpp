/*
 * Holds the two sets of window texts and picks one from a locale identifier. The public
 * constructor asks prefersChinese, which normalizes the identifier and tests it, and then copies
 * the matching table. Both tables are function-local statics, built on first use and kept until
 * the program ends. Their fields are views of string literals, so a copied table stays valid
 * without owning any text.
 */
#include "ComputerUseMacOSCore/permissions/PermissionWindowCopy.hpp"

#include <algorithm>
#include <string>

#include "ComputerUseMacOSCore/text/UnicodeText.hpp"

namespace corvane {

const PermissionWindowCopy& PermissionWindowCopy::english() {
    // The lambda runs once, on the first call, and C++ makes that initialization thread-safe. A
    // field not assigned here stays an empty view.
    static const PermissionWindowCopy copy = [] {
        PermissionWindowCopy c;
        c.windowTitle = "Enable Corvane Computer Use";
        c.checkingTitle = "Checking Computer Use";
        c.readyTitle = "Computer Use is Ready";
        c.enableTitle = "Enable Corvane Computer Use";
        c.checkingSubtitle = "Checking Accessibility and Screenshots.";
        c.readySubtitle = "Corvane can use local apps when you ask.";
        c.permissionSubtitle = "Grant permissions so Corvane can use apps when you ask.";
        c.accessibilityTitle = "Accessibility";
        c.accessibilityDetail = "Read and control app interfaces";
        c.screenshotsTitle = "Screenshots";
        c.screenshotsDetail = "Capture windows for visual state";
        c.screenRecordingDescription = "Screen Recording";
        c.allowButton = "Allow";
        c.doneButton = "Done";
        c.dragWindowTitle = "Drag Corvane Computer Use";
        c.dragAccessibilityInstruction = "Drag Corvane Computer Use into the list above to allow Accessibility.";
        c.dragScreenshotsInstruction = "Drag Corvane Computer Use into the list above to allow Screenshots.";
        c.closeButtonDescription = "Close";
        return c;
    }();
    return copy;
}

const PermissionWindowCopy& PermissionWindowCopy::chinese() {
    // Needs the same assignments as english(): a field left unset here shows as empty text, with
    // no fallback to the English one.
    static const PermissionWindowCopy copy = [] {
        PermissionWindowCopy c;
        c.windowTitle = "启用 Corvane 计算机使用功能";
        c.checkingTitle = "正在检查计算机使用权限";
        c.readyTitle = "计算机使用功能已就绪";
        c.enableTitle = "启用 Corvane 计算机使用功能";
        c.checkingSubtitle = "正在检查辅助功能和屏幕截图权限。";
        c.readySubtitle = "当你提出要求时，Corvane 可以使用本地应用。";
        c.permissionSubtitle = "授予权限，以便 Corvane 在你提出要求时使用应用。";
        c.accessibilityTitle = "辅助功能";
        c.accessibilityDetail = "读取并控制应用界面";
        c.screenshotsTitle = "屏幕截图";
        c.screenshotsDetail = "捕获窗口以识别视觉状态";
        c.screenRecordingDescription = "屏幕录制";
        c.allowButton = "允许";
        c.doneButton = "完成";
        c.dragWindowTitle = "拖入 Corvane Computer Use";
        c.dragAccessibilityInstruction = "将 Corvane Computer Use 拖入上方列表以允许辅助功能。";
        c.dragScreenshotsInstruction = "将 Corvane Computer Use 拖入上方列表以允许屏幕截图。";
        c.closeButtonDescription = "关闭";
        return c;
    }();
    return copy;
}

bool PermissionWindowCopy::prefersChinese(std::optional<std::string_view> localeIdentifier) {
    // For example, " zh_Hans_CN " becomes "zh-hans-cn" here and then matches by prefix.
    std::string normalized = UnicodeText::lowercased(UnicodeText::trimmed(localeIdentifier.value_or("")));
    std::replace(normalized.begin(), normalized.end(), '_', '-');
    // Bare "zh" has to match as a whole, so "zh-tw" and "zh-hant" fall through to English: neither
    // begins with a listed prefix.
    if (normalized == "zh") return true;
    // Prefixes are compared by characters: "zh-cn" followed by a combining mark ends in another character.
    for (std::string_view prefix : {"zh-cn", "zh-hans"}) {
        // The prefixes are ASCII, so their size in bytes is also their number of characters.
        if (UnicodeText::prefixCharacters(normalized, prefix.size()) == prefix) return true;
    }
    return false;
}

PermissionWindowCopy::PermissionWindowCopy(std::optional<std::string_view> localeIdentifier)
    : PermissionWindowCopy(prefersChinese(localeIdentifier) ? chinese() : english()) {}

}  // namespace corvane

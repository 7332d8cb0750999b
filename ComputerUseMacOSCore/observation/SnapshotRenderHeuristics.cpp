#include "ComputerUseMacOSCore/observation/SnapshotRenderHeuristics.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include <unicode/utf8.h>

#include "ComputerUseMacOSCore/text/UnicodeText.hpp"

namespace corvane {
namespace {

// Compared with the raw action names, before prettyAction shortens them, so entries need the full
// "AX" spelling.
constexpr std::array<std::string_view, 7> neverListedActions = {
    "AXPress", "AXShowDefaultUI", "AXShowAlternateUI", "AXShowMenu", "AXScrollToVisible", "AXConfirm", "AXRaise",
};

// These roles hide their children only when a name, value or summary of their own can stand in for
// them; see shouldSuppressChildren.
constexpr std::array<std::string_view, 10> compactControlRoles = {
    "AXButton", "AXCheckBox",   "AXComboBox",    "AXDisclosureTriangle", "AXHeading",
    "AXMenuItem", "AXPopUpButton", "AXRadioButton", "AXStaticText",         "AXTab",
};

/// Role words whose value follows after a single space rather than ", Value: ".
constexpr std::array<std::string_view, 4> bareValueRoleWords = {"text", "text entry area", "scroll bar",
                                                                 "value indicator"};

template <size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view word) {
    return std::find(table.begin(), table.end(), word) != table.end();
}

bool contains(const std::vector<std::string>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

bool isRowRole(std::string_view role) { return role == "AXRow" || role == "AXCell" || role == "AXOutlineRow"; }

/// Inserts a space before every upper-case character except at the start: "TextField" gives "Text Field".
std::string splitCamelCase(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t offset = 0;
    while (offset < length) {
        const int32_t start = offset;
        UChar32 c;
        U8_NEXT(bytes, offset, length, c);
        // U8_NEXT moves the offset on and gives a negative c for ill-formed bytes, which are
        // copied unchanged without a space. Each capital of a run is split off, so "URLField"
        // gives "U R L Field".
        if (c >= 0 && UnicodeText::isUppercase(static_cast<char32_t>(c)) && !out.empty()) out.push_back(' ');
        out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(offset - start)));
    }
    return out;
}

/// A whole decimal number with an optional sign that fits in 64 bits.
bool isWholeNumber(std::string_view text) {
    const bool signed_ = !text.empty() && (text.front() == '+' || text.front() == '-');
    const std::string_view digits = signed_ ? text.substr(1) : text;
    // Runs before text.front() is read again, so an empty text never gets that far. It also
    // rejects a lone sign and "+-5", which would otherwise reach from_chars as "-5" and be
    // accepted.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    // from_chars takes a minus sign but no plus sign.
    const std::string_view number = text.front() == '+' ? digits : text;
    int64_t parsed = 0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), parsed);
    // A number outside the int64_t range sets an error in ec, so it does not count as whole and a
    // heading still shows it as a value.
    return result.ec == std::errc() && result.ptr == number.data() + number.size();
}

std::string escapeLinkText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 4);
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            out.push_back(' ');
            continue;
        }
        // An unescaped bracket could end the link text early, so "a]b" becomes "a\]b".
        if (c == '\\' || c == '[' || c == ']') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::optional<std::string> formattedValueSegment(std::string_view roleText, const std::optional<std::string>& name,
                                                 const std::optional<std::string_view>& value, bool cut) {
    if (!value) return std::nullopt;
    std::string text = SnapshotRenderHeuristics::sanitize(*value);
    if (cut) text += SnapshotRenderHeuristics::valueCutMarker;
    if (text.empty() || (name && UnicodeText::canonicallyEqual(text, *name))) return std::nullopt;
    if (roleText == "heading" && isWholeNumber(text)) return std::nullopt;
    if (contains(bareValueRoleWords, roleText)) return " " + text;
    return ", Value: " + text;
}

// Without a name there is nothing to repeat, so any text counts as different.
bool differsFromName(const std::string& text, const std::optional<std::string>& name) {
    return !name || !UnicodeText::canonicallyEqual(text, *name);
}

}  // namespace

// Sanitising keeps the length, so "is the sanitised text empty" is asked of the text itself.
std::string SnapshotRenderHeuristics::sanitize(std::string_view text) {
    std::string out(text);
    // Working byte by byte cannot damage a UTF-8 character, because neither byte occurs inside a
    // longer sequence. A "\r\n" pair becomes two spaces.
    std::replace_if(out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return out;
}

std::string SnapshotRenderHeuristics::roleText(const SnapshotRenderNode& node) {
    const std::string_view role = node.role;
    // Settled before the role description is read, so a group is a "container" whatever its
    // description says.
    if (role == "AXGroup" || role == "AXUnknown") return "container";
    if (role == "AXLink") return "link";
    const std::string description = node.roleDescription ? sanitize(*node.roleDescription) : std::string();
    // A web area's description keeps its case, unlike the other descriptions, which are
    // lower-cased below.
    if (role == "AXWebArea") return description.empty() ? "html content" : description;
    if (role == "AXMenuBarItem") return "";
    if (!description.empty()) return UnicodeText::lowercased(description);
    // "AXTextField" loses its prefix, is split into "Text Field" and ends as "text field". A role
    // without the prefix is returned unchanged.
    if (role.starts_with("AX")) return UnicodeText::lowercased(splitCamelCase(role.substr(2)));
    return std::string(role);
}

std::optional<std::string> SnapshotRenderHeuristics::displayName(const SnapshotRenderNode& node) {
    auto present = [](const std::optional<std::string_view>& text) -> std::optional<std::string> {
        if (!text) return std::nullopt;
        std::string clean = sanitize(*text);
        if (clean.empty()) return std::nullopt;
        return clean;
    };
    // A title wins for every role, so a titled link does not get the "[text](url)" form.
    if (auto title = present(node.title)) return title;
    if (node.role == "AXLink") {
        if (auto url = present(node.url)) {
            // The first of link text, label and value that is present is taken. If that one is
            // empty, the next is not tried here; the name then comes from the label at the end, if
            // there is one.
            const std::optional<std::string_view> text =
                node.linkText ? std::optional<std::string_view>(*node.linkText) : (node.label ? node.label : node.value);
            if (text && !text->empty()) return "[" + escapeLinkText(*text) + "](" + *url + ")";
        }
    }
    if (node.role == "AXWebArea") {
        if (auto label = present(node.label)) return label;
        return present(node.value);
    }
    // A row is named by its summary alone. Its label is not a fallback here, but appendLine can
    // still print it as the description.
    if (isRowRole(node.role)) return present(node.rowSummary);
    return present(node.label);
}

std::vector<std::string> SnapshotRenderHeuristics::meaningfulActions(const std::vector<std::string>& actions,
                                                                     std::string_view role) {
    const bool menu = role == "AXMenu" || role == "AXMenuItem";
    const bool scrollArea = role == "AXScrollArea";
    const bool scrollsVertically = scrollArea && (contains(actions, "AXScrollUpByPage") ||
                                                  contains(actions, "AXScrollDownByPage"));
    std::vector<std::string> kept;
    kept.reserve(actions.size());
    for (const std::string& action : actions) {
        if (contains(neverListedActions, action)) continue;
        if (menu && (action == "AXCancel" || action == "AXPick")) continue;
        if (scrollsVertically && (action == "AXScrollLeftByPage" || action == "AXScrollRightByPage")) continue;
        kept.push_back(action);
    }
    return kept;
}

std::string SnapshotRenderHeuristics::prettyAction(std::string_view action) {
    if (action == "AXZoomWindow") return "zoom the window";
    std::string text(action.starts_with("AX") ? action.substr(2) : action);
    // Must happen before the words are split, since "By Page" would no longer match.
    // "ScrollDownByPage" becomes "ScrollDown" here and "scroll down" in the end.
    for (size_t at = text.find("ByPage"); at != std::string::npos; at = text.find("ByPage", at)) text.erase(at, 6);
    return sanitize(UnicodeText::lowercased(splitCamelCase(text)));
}

std::string SnapshotRenderHeuristics::line(int index, const SnapshotRenderNode& node) {
    std::string out;
    appendLine(out, index, node);
    return out;
}

void SnapshotRenderHeuristics::appendLine(std::string& out, int index, const SnapshotRenderNode& node) {
    appendLine(out, index, node, roleText(node), displayName(node));
}

void SnapshotRenderHeuristics::appendLine(std::string& out, int index, const SnapshotRenderNode& node,
                                          std::string_view role, const std::optional<std::string>& name) {
    ActionWords actionWords;
    appendLine(out, index, node, role, name, actionWords);
}

void SnapshotRenderHeuristics::appendLine(std::string& out, int index, const SnapshotRenderNode& node,
                                          std::string_view role, const std::optional<std::string>& name,
                                          ActionWords& actionWords) {
    out += std::to_string(index);
    if (!role.empty()) {
        out += ' ';
        out += role;
    }
    if (!node.traits.empty()) {
        out += " (";
        for (size_t i = 0; i < node.traits.size(); ++i) {
            if (i) out += ", ";
            out += sanitize(node.traits[i]);
        }
        out += ")";
    }
    if (name) {
        out += ' ';
        out += *name;
    }
    if (node.role != "AXLink" && node.label) {
        const std::string label = sanitize(*node.label);
        if (!label.empty() && differsFromName(label, name)) out += ", Description: " + label;
    }
    if (auto segment = formattedValueSegment(role, name, node.value, node.valueCut)) out += *segment;
    if (node.placeholder) {
        const std::string placeholder = sanitize(*node.placeholder);
        const bool equalsValue = node.value && UnicodeText::canonicallyEqual(placeholder, sanitize(*node.value));
        if (!placeholder.empty() && differsFromName(placeholder, name) && !equalsValue) {
            const bool hasValue = node.value && !node.value->empty();
            out += (name || hasValue ? ", Placeholder: " : " Placeholder: ") + placeholder;
        }
    }
    bool wroteText = false;
    if (node.summary) {
        const std::string summary = sanitize(*node.summary);
        if (!summary.empty() && differsFromName(summary, name)) {
            out += ", Text: " + summary;
            wroteText = true;
        }
    }
    if (!wroteText && node.rowSummary) {
        const std::string summary = sanitize(*node.rowSummary);
        if (!summary.empty() && differsFromName(summary, name)) out += ", Text: " + summary;
    }
    if (node.rawActions.empty()) return;
    std::vector<std::string> workedOut;
    if (!node.listedActions) workedOut = meaningfulActions(node.rawActions, node.role);
    const std::vector<std::string>& actions = node.listedActions ? *node.listedActions : workedOut;
    if (!actions.empty()) {
        out += ", Secondary Actions: ";
        for (size_t i = 0; i < actions.size(); ++i) {
            if (i) out += ", ";
            out += actionWords.of(actions[i], prettyAction);
        }
    }
}

bool SnapshotRenderHeuristics::shouldElide(const SnapshotRenderNode& node) {
    if (node.role != "AXGroup" && node.role != "AXUnknown") return false;
    if (displayName(node) || !node.traits.empty()) return false;
    if (node.listedActions ? !node.listedActions->empty() : !meaningfulActions(node.rawActions, node.role).empty())
        return false;
    if (node.summary && !node.summary->empty()) return false;
    return !node.webAreaDepth || node.childCount < 2;
}

bool SnapshotRenderHeuristics::shouldSuppressChildren(const SnapshotRenderNode& node) {
    return shouldSuppressChildren(node, displayName(node));
}

bool SnapshotRenderHeuristics::shouldSuppressChildren(const SnapshotRenderNode& node,
                                                      const std::optional<std::string>& name) {
    if (node.role == "AXMenuBarItem") return true;
    // A name in the "[text](url)" form already carries the link's text. A link named "Home" by its
    // title keeps its children.
    if (node.role == "AXLink") return name && name->starts_with("[");
    if (!contains(compactControlRoles, node.role)) return false;
    const bool hasValue = node.value && !node.value->empty();
    const bool hasSummary = node.summary && !node.summary->empty();
    // A control with none of the three keeps its children, which may be the only text that
    // describes it.
    return name || hasValue || hasSummary;
}

bool SnapshotRenderHeuristics::supportsAttribute(std::string_view name,
                                                 const std::optional<std::vector<std::string>>& advertised) {
    // Unknown names allow every attribute, but a known, empty list allows none.
    return !advertised || contains(*advertised, name);
}

bool SnapshotRenderHeuristics::shouldProbeSecureTextMetadata(std::string_view role) {
    const std::string lower = UnicodeText::lowercased(role);
    // The words are sought anywhere in the lower-cased role, so "AXStaticText" and "AXComboBox"
    // match while "AXButton" does not.
    for (std::string_view word : {"text", "field", "password", "search", "combo"}) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

bool SnapshotRenderHeuristics::isBrowserTabStripContainer(const SnapshotRenderNode& parent) {
    // Any element with this role word qualifies; the tab count and selection checks in
    // tabStripCompaction narrow the choice.
    if (roleText(parent) == "scroll area") return true;
    for (const auto* field : {&parent.roleDescription, &parent.title, &parent.label}) {
        if (*field && UnicodeText::lowercased(sanitize(**field)) == "tab bar") return true;
    }
    return false;
}

std::optional<SnapshotTabStripCompaction> SnapshotRenderHeuristics::tabStripCompaction(
    const SnapshotRenderNode& parent, const std::vector<SnapshotRenderNode>& children) {
    if (!isBrowserTabStripContainer(parent)) return std::nullopt;
    // Filled in ascending order of position, which the binary_search below depends on.
    std::vector<int> tabs;
    for (size_t i = 0; i < children.size(); ++i) {
        const SnapshotRenderNode& child = children[i];
        const bool describedAsTab =
            child.roleDescription && UnicodeText::lowercased(sanitize(*child.roleDescription)) == "tab";
        if (child.role == "AXTab" || describedAsTab) tabs.push_back(static_cast<int>(i));
    }
    if (tabs.size() < 10) return std::nullopt;
    std::set<int> selected;
    for (int position : tabs) {
        const SnapshotRenderNode& tab = children[static_cast<size_t>(position)];
        if (contains(tab.traits, "selected") || (tab.value && sanitize(*tab.value) == "1")) selected.insert(position);
    }
    // With no tab selected there is none to keep, and with all of them selected there is nothing
    // to leave out.
    if (selected.empty() || selected.size() >= tabs.size()) return std::nullopt;
    SnapshotTabStripCompaction compaction;
    for (size_t i = 0; i < children.size(); ++i) {
        const int position = static_cast<int>(i);
        const bool isTab = std::binary_search(tabs.begin(), tabs.end(), position);
        // Positions refer to the whole child list, not to the tabs alone. With 10 tabs, one of
        // them selected, and 2 buttons, 3 positions are retained and omittedCount is 9.
        if (!isTab || selected.contains(position)) compaction.retainedIndexes.insert(position);
    }
    compaction.omittedCount = static_cast<int>(tabs.size() - selected.size());
    return compaction;
}

}  // namespace corvane

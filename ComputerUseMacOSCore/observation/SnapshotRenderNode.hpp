#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

/// What the tree walk read of one element, as the line format needs it. String fields are trimmed and
/// non-empty, or absent. Texts read from the element are views into storage the walk keeps for the whole
/// observation (the reader's cached values), so building a node copies no text; the texts a walk composes
/// (link text and summaries) are owned.
struct SnapshotRenderNode {
    std::string_view role;                            ///< AXRole, "AXUnknown" when absent
    std::optional<std::string_view> roleDescription;  ///< AXRoleDescription
    std::optional<std::string_view> title;            ///< AXTitle
    std::optional<std::string_view> label;            ///< AXDescription
    std::optional<std::string> linkText;              ///< first descendant text of a link
    std::optional<std::string_view> value;            ///< AXValue as text, or "[redacted]" for secret fields
    bool valueCut = false;                            ///< `value` is the start of a longer value
    std::optional<std::string_view> placeholder;      ///< AXPlaceholderValue, else AXPlaceholder
    std::optional<std::string_view> url;              ///< AXURL
    std::vector<std::string> traits;             ///< "selected", "expanded", "disabled", "settable", in that order
    std::vector<std::string> rawActions;         ///< the element's action names
    /// meaningfulActions(rawActions, role) when the caller has worked it out already (a walk does once per
    /// element, for the line, the signature and elision alike); null: worked out where needed.
    const std::vector<std::string>* listedActions = nullptr;
    int childCount = 0;                          ///< children the walk would visit
    std::optional<std::string> summary;          ///< text summary of a plain-text group
    std::optional<std::string> rowSummary;       ///< joined descendant texts of a row or cell
    std::optional<int> webAreaDepth;             ///< levels below the outermost enclosing web area

    friend bool operator==(const SnapshotRenderNode&, const SnapshotRenderNode&) = default;
};

}  // namespace corvane

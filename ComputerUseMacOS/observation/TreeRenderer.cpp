#include "ComputerUseMacOS/observation/TreeRenderer.hpp"

#include <algorithm>
#include <regex>

#include "ComputerUseMacOS/accessibility/AccessibilityReads.hpp"
#include "ComputerUseMacOSCore/observation/SnapshotRenderHeuristics.hpp"
#include "ComputerUseMacOSCore/observation/StableElementIndexes.hpp"
#include "ComputerUseMacOSCore/text/UnicodeText.hpp"

namespace corvane {
namespace {

using H = SnapshotRenderHeuristics;

/// Elided containers pass their depth on, so `depth` alone does not bound the recursion; a chain of this many
/// accessibility ancestors is cut like a depth stop so that a pathological tree cannot exhaust the stack.
constexpr size_t maxAncestors = 1024;
constexpr size_t summaryCharacterLimit = 220;

bool isCollectionRole(const std::string& role) {
    return role == "AXBrowser" || role == "AXList" || role == "AXOutline" || role == "AXTable";
}

bool isRowRole(const std::string& role) { return role == "AXRow" || role == "AXCell" || role == "AXOutlineRow"; }

const std::set<std::string>& plainTextRoles() {
    static const std::set<std::string> roles = {"AXGroup", "AXUnknown", "AXStaticText", "AXLink", "AXImage"};
    return roles;
}

std::string joined(const std::vector<std::string>& texts, const char* separator) {
    std::string out;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i) out += separator;
        out += texts[i];
    }
    return out;
}

std::string signatureOf(const SnapshotRenderNode& node) {
    const char separator = '\x1f';
    std::string out = node.role;
    for (const auto* field : {&node.roleDescription, &node.title, &node.label, &node.linkText, &node.url}) {
        out += separator;
        out += field->value_or("");
    }
    out += separator;
    out += joined(H::meaningfulActions(node.rawActions, node.role), ",");
    return out;
}

}  // namespace

void TreeRenderer::render(const AXElement& element, int depth, const std::vector<AXElement>& ancestors) {
    std::vector<AXElement> path = ancestors;
    renderElement(element, depth, path);
}

void TreeRenderer::renderChildren(const std::vector<AXElement>& children, int depth,
                                  const std::vector<AXElement>& ancestors) {
    std::vector<AXElement> path = ancestors;
    renderSiblings(children, depth, path);
}

void TreeRenderer::renderSiblings(const std::vector<AXElement>& children, int depth,
                                  std::vector<AXElement>& ancestors) {
    for (size_t i = 0; i < children.size(); ++i) {
        const bool tooDeep = depth > maxDepth - 1 || ancestors.size() >= maxAncestors;
        if (records.size() > static_cast<size_t>(maxNodes - 1) || tooDeep) {
            truncated = true;
            if (tooDeep) maxDepthReached = true;
            lines.push_back(std::string(static_cast<size_t>(depth), '\t') + "... " +
                            std::to_string(children.size() - i) + " more not shown (snapshot limit)");
            return;
        }
        renderElement(children[i], depth, ancestors);
    }
}

std::vector<AXElement> TreeRenderer::childrenOf(const AXElement& element, const std::string& role) {
    if (isCollectionRole(role)) {
        std::optional<std::vector<AXElement>> rows = reader.elementsAttribute(element, "AXRows");
        if (rows && !rows->empty()) {
            std::vector<AXElement> kept;
            if (const std::optional<CGRect> frame = reader.absoluteFrame(element)) {
                for (const AXElement& row : *rows) {
                    const std::optional<CGRect> rowFrame = reader.absoluteFrame(row);
                    if (rowFrame && rowFrame->intersects(*frame)) kept.push_back(row);
                }
            }
            if (kept.empty()) kept = std::move(*rows);
            if (kept.size() > maxCollectionRows) kept.resize(maxCollectionRows);
            return kept;
        }
    }
    return reader.elementsAttribute(element, "AXChildren").value_or(std::vector<AXElement>{});
}

std::optional<std::string> TreeRenderer::valueText(const AXElement& element, const std::string& role) {
    if (reader.isSecureTextElement(element, role)) return "[redacted]";
    const AXValue* value = reader.copyAttribute(element, "AXValue");
    if (!value) return std::nullopt;
    if (auto text = AXValueText::text(*value)) return text;
    return AXValueText::numberText(*value);
}

void TreeRenderer::renderElement(const AXElement& element, int depth, std::vector<AXElement>& ancestors) {
    if (reader.appStoppedResponding()) return;
    if (std::find(ancestors.begin(), ancestors.end(), element) != ancestors.end()) return;

    SnapshotRenderNode node;
    node.role = reader.stringAttribute(element, "AXRole").value_or("AXUnknown");
    const std::string& role = node.role;
    const std::vector<AXElement> children = childrenOf(element, role);
    node.value = valueText(element, role);
    node.placeholder = reader.stringAttribute(element, "AXPlaceholderValue");
    if (!node.placeholder) node.placeholder = reader.stringAttribute(element, "AXPlaceholder");
    node.rawActions = reader.actions(element);
    if (isRowRole(role)) {
        const std::vector<std::string> texts = reader.descendantTextSnippets(element, 6, 3);
        if (!texts.empty()) node.rowSummary = joined(texts, " ");
    }
    node.roleDescription = reader.stringAttribute(element, "AXRoleDescription");
    node.title = reader.stringAttribute(element, "AXTitle");
    node.label = reader.stringAttribute(element, "AXDescription");
    node.url = reader.stringAttribute(element, "AXURL");
    if (role == "AXLink") {
        const std::vector<std::string> texts = reader.descendantTextSnippets(element, 2, 3);
        if (!texts.empty()) node.linkText = texts.front();
    }
    const std::optional<std::string> name = H::displayName(node);
    const bool listsActions = !H::meaningfulActions(node.rawActions, role).empty();

    std::optional<CGRect> localFrame = reader.absoluteFrame(element);
    if (localFrame) {
        localFrame->origin.x -= windowBounds.minX();
        localFrame->origin.y -= windowBounds.minY();
    }
    node.traits = reader.traitsFor(element, role);
    node.webAreaDepth = reader.webAreaDepth(role, ancestors);

    if ((role == "AXGroup" || role == "AXUnknown") && !name && !listsActions && node.traits.empty()) {
        const AXSnapshotReader::PlainTextVisit visit = reader.isPlainTextSubtree(element, 4, plainTextRoles());
        if (visit.isPlainText && visit.sawText) {
            const std::vector<std::string> texts = reader.descendantTextSnippets(element, 8, 4);
            if (texts.size() >= 2) {
                std::string summary = joined(texts, " ");
                if (UnicodeText::characterCount(summary) <= summaryCharacterLimit) node.summary = std::move(summary);
            }
        }
    }
    node.childCount = static_cast<int>(children.size());

    ancestors.push_back(element);
    if (H::shouldElide(node)) {
        renderSiblings(children, depth, ancestors);
        ancestors.pop_back();
        return;
    }

    const int index = nextIndex++;
    const std::string line = H::line(index, node);
    lines.push_back(std::string(static_cast<size_t>(depth), '\t') + line);
    records[index] = ElementRecord{index, element, localFrame, node.rawActions, signatureOf(node)};
    if (focused && *focused == element) {
        focusedElementId = index;
        focusedSummary = line;
    }

    if (node.summary || H::shouldSuppressChildren(node)) {
        ancestors.pop_back();
        return;
    }
    if (compactBrowserTabs) {
        if (auto compaction = tabStripCompaction(node, children)) {
            std::vector<AXElement> retained;
            for (int position : compaction->retainedIndexes) retained.push_back(children[static_cast<size_t>(position)]);
            renderSiblings(retained, depth + 1, ancestors);
            lines.push_back(std::string(static_cast<size_t>(depth + 1), '\t') + "... " +
                            std::to_string(compaction->omittedCount) + " inactive browser tabs omitted");
            ancestors.pop_back();
            return;
        }
    }
    const size_t startLine = lines.size();
    renderSiblings(children, depth + 1, ancestors);
    if (compactBrowserTabs) compactRenderedBrowserTabs(node, startLine, depth + 1);
    ancestors.pop_back();
}

std::optional<SnapshotTabStripCompaction> TreeRenderer::tabStripCompaction(const SnapshotRenderNode& parent,
                                                                           const std::vector<AXElement>& children) {
    std::vector<SnapshotRenderNode> nodes;
    nodes.reserve(children.size());
    for (const AXElement& child : children) {
        SnapshotRenderNode node;
        node.role = reader.stringAttribute(child, "AXRole").value_or("AXUnknown");
        node.roleDescription = reader.stringAttribute(child, "AXRoleDescription");
        node.title = reader.stringAttribute(child, "AXTitle");
        node.label = reader.stringAttribute(child, "AXDescription");
        node.value = valueText(child, node.role);
        node.traits = reader.traitsFor(child, node.role);
        nodes.push_back(std::move(node));
    }
    return H::tabStripCompaction(parent, nodes);
}

void TreeRenderer::compactRenderedBrowserTabs(const SnapshotRenderNode& parent, size_t startLine, int depth) {
    if (H::roleText(parent) != "scroll area") return;
    static const std::regex tabLine(R"(^\d+ tab($| \(|,))");
    const std::string prefix(static_cast<size_t>(depth), '\t');
    std::vector<size_t> tabLines;
    for (size_t i = startLine; i < lines.size(); ++i) {
        const std::string& text = lines[i];
        if (!text.starts_with(prefix)) continue;
        const std::string_view rest = std::string_view(text).substr(prefix.size());
        if (rest.starts_with('\t')) continue;
        if (std::regex_search(rest.begin(), rest.end(), tabLine)) tabLines.push_back(i);
    }
    if (tabLines.size() < 10) return;
    auto kept = [&](size_t i) {
        return lines[i].find("(selected") != std::string::npos || lines[i].find("Value: 1") != std::string::npos;
    };
    if (std::none_of(tabLines.begin(), tabLines.end(), kept)) return;
    int removed = 0;
    for (auto it = tabLines.rbegin(); it != tabLines.rend(); ++it) {
        if (kept(*it)) continue;
        const std::string_view rest = std::string_view(lines[*it]).substr(prefix.size());
        const size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
        if (digits > 0 && digits <= 9) {
            const int index = std::stoi(std::string(rest.substr(0, digits)));
            records.erase(index);
            if (focusedElementId == index) {
                focusedElementId.reset();
                focusedSummary.reset();
            }
        }
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*it));
        ++removed;
    }
    if (removed > 0) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(tabLines.front()),
                     prefix + "... " + std::to_string(removed) + " inactive browser tabs omitted");
    }
}

TreeRenderer::CarriedIndexes TreeRenderer::carryOverIndexes(const std::vector<std::pair<AXElement, int>>& previous,
                                                            int previousNextFreshIndex) {
    std::vector<AXElement> keys;
    keys.reserve(records.size());
    for (const auto& [index, record] : records) keys.push_back(record.element);
    const auto assignment = StableElementIndexes::assign(keys, previous, previousNextFreshIndex);

    std::unordered_map<int, int> finalIndex;
    std::map<int, ElementRecord> renumbered;
    size_t position = 0;
    for (auto& [index, record] : records) {
        const int newIndex = assignment.indexes[position++];
        finalIndex.emplace(index, newIndex);
        record.index = newIndex;
        renumbered.emplace(newIndex, std::move(record));
    }
    records = std::move(renumbered);
    for (std::string& line : lines) line = StableElementIndexes::renumber(line, finalIndex);
    if (focusedElementId) {
        auto found = finalIndex.find(*focusedElementId);
        focusedElementId = found == finalIndex.end() ? std::nullopt : std::optional<int>(found->second);
    }
    if (focusedSummary) focusedSummary = StableElementIndexes::renumber(*focusedSummary, finalIndex);
    return {assignment.indexes, assignment.nextFreshIndex};
}

}  // namespace corvane

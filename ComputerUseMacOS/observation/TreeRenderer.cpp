#include "ComputerUseMacOS/observation/TreeRenderer.hpp"

#include <algorithm>
#include <array>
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
// Longest joined text, in characters, that may stand for a plain-text group; a longer one is
// discarded and the group gets no summary.
constexpr size_t summaryCharacterLimit = 220;
/// Lines longer than this (a long value shown whole) are not kept for reuse, so that one large window does not
/// leave its largest buffers behind for every later walk.
constexpr size_t maxSpareLineCapacity = 1024;

// Roles for which `childrenOf` prefers the rows attribute to the children.
bool isCollectionRole(std::string_view role) {
    return role == "AXBrowser" || role == "AXList" || role == "AXOutline" || role == "AXTable";
}

bool isRowRole(std::string_view role) { return role == "AXRow" || role == "AXCell" || role == "AXOutlineRow"; }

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

/// The identity text is built in `buffer`, which the walk lends from element to element, and only its digest is kept.
ElementSignature signatureOf(const SnapshotRenderNode& node, std::string& buffer) {
    const char separator = '\x1f';
    const std::array<std::string_view, 5> fields = {
        node.roleDescription.value_or(""), node.title.value_or(""), node.label.value_or(""),
        node.linkText ? std::string_view(*node.linkText) : std::string_view(), node.url.value_or("")};
    buffer.assign(node.role);
    for (std::string_view field : fields) {
        buffer += separator;
        buffer += field;
    }
    buffer += separator;
    std::vector<std::string> workedOut;
    if (!node.listedActions) workedOut = H::meaningfulActions(node.rawActions, node.role);
    const std::vector<std::string>& actions = node.listedActions ? *node.listedActions : workedOut;
    for (size_t i = 0; i < actions.size(); ++i) {
        if (i) buffer += ',';
        buffer += actions[i];
    }
    return ElementSignature::of(buffer);
}

}  // namespace

using Attribute = AXSnapshotReader::Attribute;

/// An element entered by the walk: on the path (so a cycle back to it ends there) and, when it is the first
/// web area on the path, the outermost one, for as long as the walk is below it.
class TreeRenderer::AncestorScope {
public:
    AncestorScope(TreeRenderer& walk, AXSnapshotReader::ElementCache& entry, std::string_view role,
                  std::vector<AXElement>& ancestors)
        : walk_(walk), entry_(entry), ancestors_(ancestors) {
        if (!walk_.outermostWebArea_ && role == "AXWebArea") {
            // Taken before the push below, the size is the position this element is about to get
            // in the path.
            walk_.outermostWebArea_ = ancestors_.size();
            opensWebArea_ = true;
        }
        ancestors_.push_back(entry_.element);
        entry_.onWalkPath = true;
    }
    // Runs on every way out of `renderElement` once the scope exists, including the early returns.
    // Only the scope that set the outermost web area clears it, so leaving a nested web area keeps
    // the outer one in force.
    ~AncestorScope() {
        entry_.onWalkPath = false;
        ancestors_.pop_back();
        if (opensWebArea_) walk_.outermostWebArea_.reset();
    }
    // A copy would pop the path and clear the mark a second time.
    AncestorScope(const AncestorScope&) = delete;
    AncestorScope& operator=(const AncestorScope&) = delete;

private:
    TreeRenderer& walk_;
    AXSnapshotReader::ElementCache& entry_;
    std::vector<AXElement>& ancestors_;
    bool opensWebArea_ = false;
};

// Makes a walk that starts inside a tree behave as if it had come down from the top: the given
// ancestors are marked as on the path and searched for the outermost web area. The marks live in
// the reader's element caches, which outlast this object, so the destructor must clear them;
// otherwise a later walk would take those elements for cycles and skip them.
class TreeRenderer::WalkEntry {
public:
    WalkEntry(TreeRenderer& walk, const std::vector<AXElement>& ancestors) : path(ancestors), walk_(walk) {
        walk_.outermostWebArea_.reset();
        for (size_t i = 0; i < path.size(); ++i) {
            AXSnapshotReader::ElementCache& entry = walk_.reader.cache(path[i]);
            entry.onWalkPath = true;
            // The search runs from the top of the path down and stops reading roles at the first
            // web area, which is therefore the outermost.
            if (!walk_.outermostWebArea_ && walk_.reader.string(entry, Attribute::role) == "AXWebArea") {
                walk_.outermostWebArea_ = i;
            }
        }
    }
    ~WalkEntry() {
        for (const AXElement& element : path) walk_.reader.cache(element).onWalkPath = false;
        walk_.outermostWebArea_.reset();
        if (walk_.storage_) {
            walk_.storage_->lastLineCount = walk_.lines.size();
            walk_.storage_->lastRecordCount = walk_.records.size();
        }
    }
    WalkEntry(const WalkEntry&) = delete;
    WalkEntry& operator=(const WalkEntry&) = delete;

    // A copy of the caller's ancestors, which the recursion extends and shortens in place.
    std::vector<AXElement> path;

private:
    TreeRenderer& walk_;
};

// Hands the line buffers back to the storage for a later walk, up to a fixed number of spares. The
// lines are moved from, so whoever needs their text must take it before the renderer is destroyed.
TreeRenderer::~TreeRenderer() {
    if (!storage_) return;
    std::vector<std::string>& spare = storage_->spareLines;
    for (std::string& line : lines) {
        if (spare.size() >= static_cast<size_t>(maxNodes) + maxDepth) break;
        if (line.capacity() <= maxSpareLineCapacity) spare.push_back(std::move(line));
    }
}

// Adds an empty line, reusing a spare buffer when there is one; `expectedSize` matters only for a
// fresh string. The reference is good until the next line is added, as growing `lines` may move
// its strings.
std::string& TreeRenderer::newLine(size_t expectedSize) {
    if (storage_ && !storage_->spareLines.empty()) {
        std::string& line = lines.emplace_back(std::move(storage_->spareLines.back()));
        storage_->spareLines.pop_back();
        // A spare still holds its old text; clearing it keeps the capacity, which is the point of
        // reusing it.
        line.clear();
        return line;
    }
    std::string& line = lines.emplace_back();
    line.reserve(expectedSize);
    return line;
}

void TreeRenderer::render(const AXElement& element, int depth, const std::vector<AXElement>& ancestors) {
    WalkEntry entry(*this, ancestors);
    renderElement(element, depth, entry.path);
}

void TreeRenderer::renderChildren(const std::vector<AXElement>& children, int depth,
                                  const std::vector<AXElement>& ancestors) {
    WalkEntry entry(*this, ancestors);
    renderSiblings(children, depth, entry.path);
}

// Renders children in order until a limit is met, then writes one line for all that are left and
// stops. The check comes before each child, so a parent without children adds no such line. As the
// recursion unwinds, enclosing calls with siblings left can each add a line of their own.
void TreeRenderer::renderSiblings(const std::vector<AXElement>& children, int depth,
                                  std::vector<AXElement>& ancestors) {
    for (size_t i = 0; i < children.size(); ++i) {
        const bool tooDeep = depth > maxDepth - 1 || ancestors.size() >= maxAncestors;
        // Nodes are counted by records, so elided elements do not use up the node limit. Reaching
        // that limit sets `truncated` alone, while a depth or ancestor stop sets `maxDepthReached`
        // as well.
        if (records.size() > static_cast<size_t>(maxNodes - 1) || tooDeep) {
            truncated = true;
            if (tooDeep) maxDepthReached = true;
            // With 12 children and a stop at `i` = 4, the line says "... 8 more not shown
            // (snapshot limit)".
            lines.push_back(std::string(static_cast<size_t>(depth), '\t') + "... " +
                            std::to_string(children.size() - i) + " more not shown (snapshot limit)");
            return;
        }
        renderElement(children[i], depth, ancestors);
    }
}

const std::vector<std::string>& TreeRenderer::listedActions(const std::vector<std::string>& actions,
                                                            std::string_view role) {
    // Neighbours are mostly alike (a column of sliders, a list of rows), so the last answer is usually this one.
    if (role != listedMemo_.role || actions != listedMemo_.actions) {
        listedMemo_.role.assign(role);
        listedMemo_.actions = actions;
        listedMemo_.listed = H::meaningfulActions(actions, role);
    }
    return listedMemo_.listed;
}

size_t TreeRenderer::firstRowNotAbove(const std::vector<AXElement>& rows, const CGRect& view) {
    // Each frame read is a call to the application, so a table scrolled far down is searched by halving
    // rather than read row by row from the top; a short table costs no more read in full.
    constexpr size_t worthHalving = 16;
    if (rows.size() < worthHalving) return 0;
    std::vector<std::pair<size_t, double>> probes;
    size_t low = 0, high = rows.size();
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        const std::optional<CGRect> frame = reader.absoluteFrame(rows[middle]);
        if (!frame) return 0;
        probes.emplace_back(middle, frame->minY());
        if (frame->maxY() <= view.minY()) low = middle + 1;
        else high = middle;
    }
    // Only rows ordered top to bottom may be skipped: rows the probes find out of order are read in full.
    std::sort(probes.begin(), probes.end());
    for (size_t i = 1; i < probes.size(); ++i)
        if (probes[i].second < probes[i - 1].second) return 0;
    return low;
}

std::vector<AXElement> TreeRenderer::childrenOf(AXSnapshotReader::ElementCache& entry, std::string_view role) {
    if (isCollectionRole(role)) {
        std::optional<std::vector<AXElement>> rows = reader.elements(entry, Attribute::rows);
        if (rows && !rows->empty()) {
            std::vector<AXElement> kept;
            if (const std::optional<CGRect> frame = reader.absoluteFrame(entry)) {
                // Rows are shown in order, so once enough visible ones are found the rest need not be read.
                for (size_t i = firstRowNotAbove(*rows, *frame); i < rows->size(); ++i) {
                    const AXElement& row = (*rows)[i];
                    const std::optional<CGRect> rowFrame = reader.absoluteFrame(row);
                    if (rowFrame && rowFrame->intersects(*frame)) kept.push_back(row);
                    if (kept.size() == maxCollectionRows) break;
                }
            }
            if (kept.empty()) kept = std::move(*rows);
            if (kept.size() > maxCollectionRows) kept.resize(maxCollectionRows);
            return kept;
        }
    }
    return reader.elements(entry, Attribute::children).value_or(std::vector<AXElement>{});
}

std::optional<std::string_view> TreeRenderer::valueText(AXSnapshotReader::ElementCache& entry, std::string_view role,
                                                        bool* cut) {
    if (reader.isSecureTextElement(entry, role)) return "[redacted]";
    const AXValue* value = reader.value(entry, Attribute::value);
    if (!value) return std::nullopt;
    if (auto text = AXValueText::textView(*value)) {
        // A character takes at least a byte, so only a longer text can need a cut; and the cut is looked for
        // in a bounded start of it, so a value of megabytes costs no more than one of a few pages.
        if (!valueCharacterLimit || text->size() <= *valueCharacterLimit) return text;
        constexpr size_t longestCharacterBytes = 64;  // a character of several code points, marks included
        std::string start = UnicodeText::prefixCharacters(
            text->substr(0, *valueCharacterLimit * longestCharacterBytes), *valueCharacterLimit);
        if (start.size() == text->size()) return text;
        if (cut) *cut = true;
        return computedTexts_.emplace_back(std::move(start));
    }
    std::optional<std::string> number = AXValueText::numberText(*value);
    if (!number) return std::nullopt;
    return computedTexts_.emplace_back(std::move(*number));
}

void TreeRenderer::renderElement(const AXElement& element, int depth, std::vector<AXElement>& ancestors) {
    if (reader.appStoppedResponding()) return;
    AXSnapshotReader::ElementCache& entry = reader.cache(element);
    if (entry.onWalkPath) return;

    SnapshotRenderNode node;
    node.role = reader.text(entry, Attribute::role).value_or("AXUnknown");
    const std::string_view role = node.role;
    const std::vector<AXElement> children = childrenOf(entry, role);
    node.value = valueText(entry, role, &node.valueCut);
    node.placeholder = reader.text(entry, Attribute::placeholderValue);
    if (!node.placeholder) node.placeholder = reader.text(entry, Attribute::placeholder);
    const std::vector<std::string>& actions = reader.actions(entry);
    if (isRowRole(role)) {
        const std::vector<std::string> texts = reader.descendantTextSnippets(element, 6, 3);
        if (!texts.empty()) node.rowSummary = joined(texts, " ");
    }
    node.roleDescription = reader.text(entry, Attribute::roleDescription);
    node.title = reader.text(entry, Attribute::title);
    node.label = reader.text(entry, Attribute::description);
    node.url = reader.text(entry, Attribute::url);
    if (role == "AXLink") {
        const std::vector<std::string> texts = reader.descendantTextSnippets(element, 2, 3);
        if (!texts.empty()) node.linkText = texts.front();
    }
    const std::optional<std::string> name = H::displayName(node);
    const std::vector<std::string>& listed = listedActions(actions, role);
    const bool listsActions = !listed.empty();

    std::optional<CGRect> localFrame = reader.absoluteFrame(entry);
    if (localFrame) {
        localFrame->origin.x -= windowBounds.minX();
        localFrame->origin.y -= windowBounds.minY();
    }
    // One traits buffer serves every element: each node hands it back before the walk goes below it.
    node.traits = std::move(traitsBuffer_);
    reader.traitsFor(entry, role, node.traits);
    if (role == "AXWebArea") node.webAreaDepth = 0;
    else if (outermostWebArea_) node.webAreaDepth = static_cast<int>(ancestors.size() - *outermostWebArea_);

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
    // Like the traits, the node's action names go into a buffer lent from element to element.
    node.rawActions = std::move(actionsBuffer_);
    node.rawActions = actions;
    node.listedActions = &listed;
    const auto lendBuffersBack = [&] {
        traitsBuffer_ = std::move(node.traits);
        actionsBuffer_ = std::move(node.rawActions);
    };

    const AncestorScope scope(*this, entry, role, ancestors);
    if (H::shouldElide(node)) {
        lendBuffersBack();
        renderSiblings(children, depth, ancestors);
        return;
    }

    const int index = nextIndex++;
    // Most lines fit in one allocation of this size; growing from the short-string buffer would take two or three.
    std::string& indented = newLine(static_cast<size_t>(depth) + 96);
    indented.append(static_cast<size_t>(depth), '\t');
    H::appendLine(indented, index, node, roleWords_.of(node), name, actionWords_);
    // Indexes only grow during a walk, so every record goes at the end.
    const ElementSignature signature = signatureOf(node, signatureBuffer_);
    node.listedActions = nullptr;  // the children's walk reuses what it points to
    lendBuffersBack();
    records.append(ElementRecord{index, element, localFrame, reader.keepActions(entry), signature});
    if (focused && *focused == element) {
        focusedElementId = index;
        focusedSummary = indented.substr(static_cast<size_t>(depth));
    }

    if (node.summary || H::shouldSuppressChildren(node, name)) return;
    if (compactBrowserTabs) {
        if (auto compaction = tabStripCompaction(node, children)) {
            std::vector<AXElement> retained;
            for (int position : compaction->retainedIndexes) retained.push_back(children[static_cast<size_t>(position)]);
            renderSiblings(retained, depth + 1, ancestors);
            lines.push_back(std::string(static_cast<size_t>(depth + 1), '\t') + "... " +
                            std::to_string(compaction->omittedCount) + " inactive browser tabs omitted");
            return;
        }
    }
    const size_t startLine = lines.size();
    renderSiblings(children, depth + 1, ancestors);
    if (compactBrowserTabs) compactRenderedBrowserTabs(node, startLine, depth + 1);
}

// Builds a reduced node for each child, without reading its descendants, and lets the heuristics
// decide. The nodes must keep the order and number of `children`, since the caller uses the
// returned positions to index that list.
std::optional<SnapshotTabStripCompaction> TreeRenderer::tabStripCompaction(const SnapshotRenderNode& parent,
                                                                           const std::vector<AXElement>& children) {
    std::vector<SnapshotRenderNode> nodes;
    nodes.reserve(children.size());
    for (const AXElement& child : children) {
        AXSnapshotReader::ElementCache& entry = reader.cache(child);
        SnapshotRenderNode node;
        node.role = reader.text(entry, Attribute::role).value_or("AXUnknown");
        node.roleDescription = reader.text(entry, Attribute::roleDescription);
        node.title = reader.text(entry, Attribute::title);
        node.label = reader.text(entry, Attribute::description);
        node.value = valueText(entry, node.role);
        node.traits = reader.traitsFor(entry, node.role);
        nodes.push_back(std::move(node));
    }
    return H::tabStripCompaction(parent, nodes);
}

// Works on lines already written, for tabs that the check on direct children did not compact, such
// as those lifted to this depth by an elided container. It applies to scroll areas only and looks
// at lines indented by exactly `depth` tabs.
void TreeRenderer::compactRenderedBrowserTabs(const SnapshotRenderNode& parent, size_t startLine, int depth) {
    if (H::roleText(parent) != "scroll area") return;
    // After the tabs are cut off, "7 tab", "7 tab (selected)" and "7 tab, Home" match, while "7
    // tab group" does not.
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
    // Fewer than ten tab lines are left as they are.
    if (tabLines.size() < 10) return;
    auto kept = [&](size_t i) {
        return lines[i].find("(selected") != std::string::npos || lines[i].find("Value: 1") != std::string::npos;
    };
    // With no line to keep, every tab would vanish, so nothing is removed.
    if (std::none_of(tabLines.begin(), tabLines.end(), kept)) return;
    int removed = 0;
    // Going from the last line to the first keeps the positions still to be visited valid while
    // lines are erased.
    for (auto it = tabLines.rbegin(); it != tabLines.rend(); ++it) {
        if (kept(*it)) continue;
        const std::string_view rest = std::string_view(lines[*it]).substr(prefix.size());
        // A line of digits alone finds no other character, and the minimum turns that result into
        // the full length. At most nine digits are parsed, which fit an int.
        const size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
        if (digits > 0 && digits <= 9) {
            const int index = std::stoi(std::string(rest.substr(0, digits)));
            // The record and any focus on it go with the line, so that no index refers to an
            // element the text does not show.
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
        // Erased lines all stood at or after the first tab's position, so it is still a valid
        // place to insert; the note comes before the tabs that were kept.
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(tabLines.front()),
                     prefix + "... " + std::to_string(removed) + " inactive browser tabs omitted");
    }
}

// Matches this walk's elements with the previous observation's and rewrites their indexes in the
// records, lines and focus. If walk index 3 is assigned 17, the line numbered 3 becomes 17 and its
// record moves along. The returned indexes are in record order.
TreeRenderer::CarriedIndexes TreeRenderer::carryOverIndexes(const std::vector<std::pair<AXElement, int>>& previous,
                                                            int previousNextFreshIndex) {
    std::vector<AXElement> keys;
    keys.reserve(records.size());
    for (const ElementRecord& record : records) keys.push_back(record.element);
    const auto assignment = StableElementIndexes::assign(keys, previous, previousNextFreshIndex);

    // Walk indexes count up from 0, so the final index of each is found by position; most observations of a
    // window keep every index, and then nothing is rewritten.
    std::vector<int> finalIndex(static_cast<size_t>(std::max(nextIndex, 0)), -1);
    bool unchanged = true;
    size_t position = 0;
    for (const ElementRecord& record : records) {
        // The keys were gathered from the records in this same order, so the assignment is matched
        // by position.
        const int final = assignment.indexes[position++];
        finalIndex[static_cast<size_t>(record.index)] = final;
        unchanged = unchanged && final == record.index;
    }
    if (unchanged) return {assignment.indexes, assignment.nextFreshIndex};
    const auto renumbered = [&](int index) {
        // Gives -1 for a number outside the walk's range or one whose record was removed.
        return index >= 0 && static_cast<size_t>(index) < finalIndex.size() ? finalIndex[static_cast<size_t>(index)] : -1;
    };
    records.reindex(renumbered);
    for (std::string& line : lines) StableElementIndexes::renumberInPlace(line, renumbered);
    if (focusedElementId) {
        const int found = renumbered(*focusedElementId);
        // A focused index without a final one is cleared rather than kept as -1.
        focusedElementId = found < 0 ? std::nullopt : std::optional<int>(found);
    }
    if (focusedSummary) StableElementIndexes::renumberInPlace(*focusedSummary, renumbered);
    return {assignment.indexes, assignment.nextFreshIndex};
}

}  // namespace corvane

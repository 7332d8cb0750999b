#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ComputerUseMacOS/observation/AXSnapshotReader.hpp"
#include "ComputerUseMacOS/observation/ElementRecords.hpp"
#include "ComputerUseMacOS/observation/RoleWords.hpp"
#include "ComputerUseMacOSCore/observation/SnapshotRenderHeuristics.hpp"
#include "ComputerUseMacOSCore/observation/SnapshotRenderNode.hpp"
#include "ComputerUseMacOSCore/observation/SnapshotTabStripCompaction.hpp"

namespace corvane {

/// Walks one window's accessibility tree depth-first into tree text: one tab-indented line per kept element,
/// an ElementRecord per line, and the focused element's index and line. The walk stops at 1200 records and
/// below depth 63 (with a "... N more not shown (snapshot limit)" line), samples collections to their 20
/// first visible rows, folds plain text groups into one line, elides unnamed containers and, for browsers,
/// compacts tab strips. Indexes are provisional walk positions until carryOverIndexes.
///
/// Use: construct, call render(root, 0, ancestors) once, optionally carryOverIndexes, then read the fields.
/// No step throws; when the application stops answering, the walk ends early and
/// reader.appStoppedResponding() tells the caller to fail the observation.
class TreeRenderer {
public:
    static constexpr int maxNodes = 1200;
    static constexpr int maxDepth = 64;
    static constexpr size_t maxCollectionRows = 20;

    /// What walks keep between observations (see AXSnapshotReader::Storage); one walk at a time may use it.
    struct Storage {
        AXSnapshotReader::Storage reader;
        RoleWords roleWords;
        ActionWords actionWords;
        size_t lastLineCount = 0;  ///< the previous walk's, for reserving once rather than growing
        size_t lastRecordCount = 0;
        /// The lines of walks that ended, kept for their buffers: a walk writes its lines into them rather than
        /// allocate one per line.
        std::vector<std::string> spareLines;
    };

    /// `storage`, when given, is reused and must outlive the renderer.
    TreeRenderer(Accessibility& accessibility, Clock& clock, CGRect windowBounds, std::optional<AXElement> focused,
                 bool compactBrowserTabs, Storage* storage = nullptr)
        : windowBounds(windowBounds), focused(focused), compactBrowserTabs(compactBrowserTabs),
          reader(accessibility, clock, AXSnapshotReader::Reads::batched, storage ? &storage->reader : nullptr),
          ownRoleWords_(storage ? nullptr : std::make_unique<RoleWords>()),
          roleWords_(storage ? storage->roleWords : *ownRoleWords_),
          ownActionWords_(storage ? nullptr : std::make_unique<ActionWords>()),
          actionWords_(storage ? storage->actionWords : *ownActionWords_), storage_(storage) {
        if (storage_) {
            lines.reserve(storage_->lastLineCount);
            records.reserve(storage_->lastRecordCount);
        }
    }
    ~TreeRenderer();
    TreeRenderer(const TreeRenderer&) = delete;
    TreeRenderer& operator=(const TreeRenderer&) = delete;

    /// Renders the element at `depth` (0 for the root); `ancestors` run from the outermost to the parent.
    void render(const AXElement& element, int depth, const std::vector<AXElement>& ancestors);
    /// Renders a list of siblings at `depth`, stopping at the limits.
    void renderChildren(const std::vector<AXElement>& children, int depth, const std::vector<AXElement>& ancestors);

    /// The final indexes of a walk, in walk order, and the next fresh index.
    struct CarriedIndexes {
        std::vector<int> order;
        int nextFreshIndex = 0;
    };
    /// Gives elements of the previous snapshot of the same window their old indexes and new ones fresh
    /// indexes, rewriting records, lines and the focused element. `Previous` is any snapshot type with
    /// `elementOrder` (indexes in walk order), `elements` (ElementRecords) and `nextFreshElementIndex`;
    /// pass nullptr when there is none.
    template <typename Previous>
    CarriedIndexes carryOverIndexes(const Previous* previous) {
        std::vector<std::pair<AXElement, int>> pairs;
        int previousNext = 0;
        if (previous) {
            for (int index : previous->elementOrder) {
                if (const ElementRecord* found = previous->elements.find(index)) pairs.emplace_back(found->element, index);
            }
            previousNext = previous->nextFreshElementIndex;
        }
        return carryOverIndexes(pairs, previousNext);
    }
    CarriedIndexes carryOverIndexes(const std::vector<std::pair<AXElement, int>>& previous, int previousNextFreshIndex);

    /// The renderer's lightweight nodes of a tab strip's children and the compaction they call for.
    std::optional<SnapshotTabStripCompaction> tabStripCompaction(const SnapshotRenderNode& parent,
                                                                 const std::vector<AXElement>& children);
    /// Removes unselected tab lines among the direct children rendered since `startLine` of a scroll area.
    void compactRenderedBrowserTabs(const SnapshotRenderNode& parent, size_t startLine, int depth);

    const CGRect windowBounds;
    const std::optional<AXElement> focused;
    const bool compactBrowserTabs;
    /// Values longer than this many characters are cut with a marker (SnapshotRenderHeuristics); none shows
    /// them whole, as a subtree observation does.
    std::optional<size_t> valueCharacterLimit = SnapshotRenderHeuristics::maxValueCharacters;

    std::vector<std::string> lines;
    ElementRecords records;
    std::optional<std::string> focusedSummary;
    std::optional<int> focusedElementId;
    bool truncated = false;
    bool maxDepthReached = false;
    AXSnapshotReader reader;
    int nextIndex = 0;

private:
    class AncestorScope;
    /// Marks caller-given ancestors as on the walk's path and finds their outermost web area, once per walk.
    class WalkEntry;

    void renderElement(const AXElement& element, int depth, std::vector<AXElement>& ancestors);
    void renderSiblings(const std::vector<AXElement>& children, int depth, std::vector<AXElement>& ancestors);
    /// A new empty line at the end of `lines`, in a spare buffer when the storage has one.
    std::string& newLine(size_t expectedSize);
    /// SnapshotRenderHeuristics::meaningfulActions, remembered for the last role and names asked; the answer
    /// holds until the next call.
    const std::vector<std::string>& listedActions(const std::vector<std::string>& actions, std::string_view role);
    /// The index of the first row not wholly above the view when the rows are ordered top to bottom, else 0.
    size_t firstRowNotAbove(const std::vector<AXElement>& rows, const CGRect& view);
    std::vector<AXElement> childrenOf(AXSnapshotReader::ElementCache& entry, std::string_view role);
    /// AXValue as the line shows it, a view into the reader's cached value or into computedTexts_; `cut` tells
    /// whether it was cut at valueCharacterLimit.
    std::optional<std::string_view> valueText(AXSnapshotReader::ElementCache& entry, std::string_view role,
                                              bool* cut = nullptr);
    /// A node's texts read from the element are views into the reader's cached values; the few a walk
    /// computes (numbers as text) live here, as long as the walk, at addresses that never move.
    std::deque<std::string> computedTexts_;
    std::unique_ptr<RoleWords> ownRoleWords_;
    RoleWords& roleWords_;
    struct ListedActions {
        std::string role;
        std::vector<std::string> actions;
        std::vector<std::string> listed;
    } listedMemo_;
    std::unique_ptr<ActionWords> ownActionWords_;
    ActionWords& actionWords_;
    Storage* storage_;

    /// The position in the ancestors of the outermost web area above the element being walked, carried down
    /// so that no element reads its ancestors again.
    std::optional<size_t> outermostWebArea_;
    /// The traits vector lent to the node being rendered, so its buffer is allocated once per walk.
    std::vector<std::string> traitsBuffer_;
    /// The same for the node's action names.
    std::vector<std::string> actionsBuffer_;
    /// Each element's identity text, built here before its digest goes into the element's record.
    std::string signatureBuffer_;
};

}  // namespace corvane

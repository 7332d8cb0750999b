#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ComputerUseMacOSCore/observation/ActionWords.hpp"
#include "ComputerUseMacOSCore/observation/SnapshotRenderNode.hpp"
#include "ComputerUseMacOSCore/observation/SnapshotTabStripCompaction.hpp"

namespace corvane {

/// The pure rules of one tree-text line: formatting, elision, child suppression and which actions are listed.
struct SnapshotRenderHeuristics {
    /// How many characters of a value a window's tree text shows: a value of megabytes would otherwise make
    /// every observation of its window megabytes long and seconds slow. A subtree observation shows values
    /// whole.
    static constexpr size_t maxValueCharacters = 4000;
    /// What follows a value that was cut.
    static constexpr std::string_view valueCutMarker =
        " ... (value cut at 4000 characters; observe this element with rootElementIndex to read it whole)";

    /// The line without indentation: INDEX [" " ROLE] [" (" TRAITS ")"] [" " NAME] [", Description: " LABEL]
    /// [VALUE] [PLACEHOLDER] [", Text: " TEXT] [", Secondary Actions: " ACTIONS]. The index always comes first,
    /// followed by a space or the end of the line.
    static std::string line(int index, const SnapshotRenderNode& node);
    /// The same line appended to `out`, so that a caller can put it after its indentation in one buffer.
    static void appendLine(std::string& out, int index, const SnapshotRenderNode& node);
    /// The same with the node's role word (`roleText(node)`) and name (`displayName(node)`) already worked out,
    /// for a caller that sees the same few roles on many lines and needs the name too.
    static void appendLine(std::string& out, int index, const SnapshotRenderNode& node, std::string_view roleWord,
                           const std::optional<std::string>& name);
    /// The same with the readable action names taken from (and added to) `actionWords`.
    static void appendLine(std::string& out, int index, const SnapshotRenderNode& node, std::string_view roleWord,
                           const std::optional<std::string>& name, ActionWords& actionWords);
    /// The element's name (sanitised; a link with a URL becomes "[text](url)"), or nothing.
    static std::optional<std::string> displayName(const SnapshotRenderNode& node);
    /// The short role word; empty for menu bar items.
    static std::string roleText(const SnapshotRenderNode& node);
    /// The actions worth listing, in input order.
    static std::vector<std::string> meaningfulActions(const std::vector<std::string>& actions, std::string_view role);
    /// The readable form of one action name ("AXScrollDownByPage" gives "scroll down").
    static std::string prettyAction(std::string_view action);
    /// An element that gets no line: its children take its place at its depth.
    static bool shouldElide(const SnapshotRenderNode& node);
    /// An element whose children are not rendered.
    static bool shouldSuppressChildren(const SnapshotRenderNode& node);
    /// The same with the node's name already worked out (`displayName(node)`).
    static bool shouldSuppressChildren(const SnapshotRenderNode& node, const std::optional<std::string>& name);
    /// Line feeds and carriage returns become spaces.
    static std::string sanitize(std::string_view text);
    /// Whether an attribute may be asked of an element: true when the advertised names are unknown or hold it.
    static bool supportsAttribute(std::string_view name, const std::optional<std::vector<std::string>>& advertised);
    /// Whether a role may belong to a secret text field, so that its metadata is worth reading.
    static bool shouldProbeSecureTextMetadata(std::string_view role);
    /// In a browser, the children of a tab strip that holds at least 10 tabs, some but not all of them
    /// selected, are reduced to the non-tab children and the selected tabs.
    static std::optional<SnapshotTabStripCompaction> tabStripCompaction(const SnapshotRenderNode& parent,
                                                                        const std::vector<SnapshotRenderNode>& children);

private:
    static bool isBrowserTabStripContainer(const SnapshotRenderNode& parent);
};

}  // namespace corvane

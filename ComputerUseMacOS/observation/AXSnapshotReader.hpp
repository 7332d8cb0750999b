#pragma once

#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ComputerUseMacOS/platform/Accessibility.hpp"
#include "ComputerUseMacOS/platform/Clock.hpp"

namespace corvane {

/// The reader of one observation. Every answer is cached per element, an attribute the element does not
/// advertise is never asked for, and once the application has failed to answer one call (kAXErrorCannotComplete
/// after at least 2.7 s on the clock) no further platform call is made: unread attributes read as nothing,
/// unread actions as none, unread settable answers as false. It never throws. Single-threaded; one per
/// observation.
class AXSnapshotReader {
public:
    /// A cached answer: a value (found) or nothing (missing).
    using CachedAttribute = std::optional<AXValue>;

    /// What is known of one element. Attribute names are interned by the reader: one copy of each name.
    struct ElementCache {
        AXElement element;
        bool loadedAttributeNames = false;  ///< the names were asked for, whatever the answer
        std::optional<std::vector<std::string>> advertisedAttributes;
        std::vector<std::pair<const std::string*, const CachedAttribute*>> attributes;
        std::optional<std::vector<std::string>> actions;
        std::optional<bool> valueSettable;  ///< the settable answer for AXValue, the only one asked
        ElementCache* nextWithSameHash = nullptr;
    };

    /// Whether a visit found a plain-text subtree, and whether it saw any text on the way.
    struct PlainTextVisit {
        bool isPlainText = false;
        bool sawText = false;
    };

    AXSnapshotReader(Accessibility& accessibility, Clock& clock) : ax_(accessibility), clock_(clock) {
        elementsByHash_.reserve(2048);
    }
    AXSnapshotReader(const AXSnapshotReader&) = delete;
    AXSnapshotReader& operator=(const AXSnapshotReader&) = delete;

    /// The element's cache, created on first use.
    ElementCache& cache(const AXElement& element);
    /// The attribute's value, or nullptr. The pointer stays valid for the reader's life.
    const AXValue* copyAttribute(const AXElement& element, std::string_view name);
    /// A string trimmed and non-empty, or a URL's absolute string; nothing for anything else.
    std::optional<std::string> stringAttribute(const AXElement& element, std::string_view name);
    /// The elements of an array-of-elements attribute (AXChildren, AXRows, AXWindows); nothing otherwise.
    std::optional<std::vector<AXElement>> elementsAttribute(const AXElement& element, std::string_view name);
    /// The action names, possibly none.
    const std::vector<std::string>& actions(const AXElement& element);
    /// "selected", "expanded", "disabled", "settable", those that hold, in that order.
    std::vector<std::string> traitsFor(const AXElement& element, const std::string& role);
    /// AXPosition and AXSize as a screen rectangle (top-left origin).
    std::optional<CGRect> absoluteFrame(const AXElement& element);
    /// Levels below the outermost enclosing web area (0 for a web area itself); `ancestors` run from the
    /// outermost to the parent.
    std::optional<int> webAreaDepth(const std::string& role, const std::vector<AXElement>& ancestors);
    /// Whether the element looks like a secret text field (password, one-time code, ...).
    bool isSecureTextElement(const AXElement& element, const std::string& role);
    /// Texts of static texts and links in the subtree, depth-first, each taken once, at most 80 characters
    /// (then "..."), at most `limit` of them, no deeper than `maxDepth`.
    std::vector<std::string> descendantTextSnippets(const AXElement& element, size_t limit, int maxDepth);
    /// Whether the subtree holds only the given roles, no listable action and no deeper than `maxDepth`.
    PlainTextVisit isPlainTextSubtree(const AXElement& element, int maxDepth, const std::set<std::string>& roles);

    bool appStoppedResponding() const { return appStoppedResponding_; }

private:
    /// Runs one platform call under the unanswered rule.
    template <typename Call>
    AXError guarded(Call&& call);
    void collectSnippets(const AXElement& element, size_t limit, int depth, int maxDepth,
                         std::vector<std::string>& taken, std::set<std::string>& seen);
    bool visitPlainText(const AXElement& element, int depth, int maxDepth, const std::set<std::string>& roles,
                        bool& sawText);

    const std::string* intern(std::string_view name);

    Accessibility& ax_;
    Clock& clock_;
    /// The caches of the elements with one hash, chained through nextWithSameHash and told apart by equality.
    std::unordered_map<size_t, ElementCache*> elementsByHash_;
    std::deque<ElementCache> caches_;        ///< owns every ElementCache (addresses stay put)
    std::deque<CachedAttribute> answers_;    ///< owns every cached answer (addresses stay put)
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
    };
    std::unordered_set<std::string, NameHash, std::equal_to<>> names_;  ///< interned attribute names
    ElementCache* lastCache_ = nullptr;
    bool appStoppedResponding_ = false;
};

}  // namespace corvane

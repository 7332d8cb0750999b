#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ComputerUseMacOS/observation/ActionNames.hpp"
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
    /// The attributes a walk reads of an element, each answer kept in a fixed field of the element's cache.
    enum class Attribute : uint8_t {
        role,
        children,
        rows,
        value,
        placeholderValue,
        placeholder,
        roleDescription,
        title,
        description,
        url,
        position,
        size,
        selected,
        expanded,
        enabled,
        subrole,
    };
    static constexpr size_t attributeCount = 16;
    static constexpr std::array<std::string_view, attributeCount> attributeNames = {
        "AXRole",  "AXChildren", "AXRows",     "AXValue",  "AXPlaceholderValue", "AXPlaceholder",
        "AXRoleDescription", "AXTitle", "AXDescription", "AXURL", "AXPosition", "AXSize",
        "AXSelected", "AXExpanded", "AXEnabled", "AXSubrole"};

    /// How attributes reach the platform. `batched` asks for every walk attribute of an element in one call the
    /// first time any of them is needed (the platform answers unsupported for what the element does not
    /// advertise); `oneAtATime` reads the advertised names once and then each attribute when it is needed, for
    /// callers that read a few attributes of many elements.
    enum class Reads { oneAtATime, batched };

    /// A cached answer: a value (found) or nothing (missing).
    using CachedAttribute = std::optional<AXValue>;

    /// What the reader's rules make of a role, worked out once per distinct role.
    struct RoleFacts {
        bool probesSecureText = false;     ///< a secret text field may have this role
        bool probesValueSettable = false;  ///< AXValue's settable flag is asked
    };

    /// What is known of one element.
    struct ElementCache {
        AXElement element;
        uint32_t asked = 0;  ///< walk attributes whose answer is known, one bit each
        uint32_t found = 0;  ///< of those, the ones that have a value
        /// One slot per walk attribute, in `Attribute` order; a full batch is answered straight into it, and an
        /// entry reused from an earlier observation keeps its strings' buffers for the new answers.
        std::vector<AttributeAnswer> values;
        bool loadedAttributeNames = false;  ///< the names were asked for, whatever the answer
        std::optional<std::vector<std::string>> advertisedAttributes;
        std::vector<std::pair<std::string, CachedAttribute>> otherAttributes;  ///< names outside Attribute
        /// The action names once `actionsKnown`; the buffer stays with the entry from one observation to the
        /// next, so reading the names again fills it without allocating.
        std::vector<std::string> actions;
        bool actionsKnown = false;
        /// The list last handed to a record for these names, handed again while the names stay the same.
        ActionNames keptActions;
        std::optional<bool> valueSettable;  ///< the settable answer for AXValue, the only one asked
        bool onWalkPath = false;            ///< an ancestor of the element the walk is at (cycle guard)
        const RoleFacts* facts = nullptr;   ///< the facts of `factsRole`, the role text last asked about
        std::string_view factsRole;
    };

    /// Whether a visit found a plain-text subtree, and whether it saw any text on the way.
    struct PlainTextVisit {
        bool isPlainText = false;
        bool sawText = false;
    };

    /// What a reader keeps between observations: its element entries and their index, and what it made of
    /// each role. A reader clears it on construction and reuses its memory, so that observing the same window
    /// again allocates little; one reader at a time may use it.
    class Storage {
    public:
        Storage() = default;
        Storage(const Storage&) = delete;
        Storage& operator=(const Storage&) = delete;

    private:
        friend class AXSnapshotReader;
        /// Entries in blocks that double from 32 to 256 entries and never move, so that addresses stay put and
        /// a walk allocates once per block rather than once per element (an entry is larger than a deque's
        /// node), while a small window does not pay for a large block. Blocks outlive the reader; entries
        /// are reset when used again.
        std::vector<std::unique_ptr<ElementCache[]>> blocks;
        std::vector<size_t> blockSizes;
        size_t currentBlock = 0;  ///< the block entries are taken from
        size_t usedInBlock = 0;   ///< entries taken from it
        /// Entries by element: open addressing over a power-of-two table, at most half full, so that clearing
        /// it frees nothing and a lookup allocates nothing.
        std::vector<ElementCache*> table;
        size_t tableUsed = 0;
        struct RoleHash {
            using is_transparent = void;
            size_t operator()(std::string_view role) const noexcept { return std::hash<std::string_view>{}(role); }
        };
        std::unordered_map<std::string, RoleFacts, RoleHash, std::equal_to<>> roleFacts;
        std::vector<std::string> request;      ///< the names of the batch being asked
        std::vector<Attribute> requested;      ///< their fields
        std::vector<AttributeAnswer> answers;  ///< the batch's answers
        ActionsAndSettable actionsAnswer;      ///< the answer for action names and AXValue's settable flag
        std::string probeText;                 ///< the secret-field probe's text

        void clear();
        /// The element's entry, a reset one when it has none yet.
        ElementCache& entry(const AXElement& element);
        ElementCache& takeEntry();
        void grow();
    };

    /// `storage` (kept by the caller between observations) or, without one, storage of the reader's own.
    AXSnapshotReader(Accessibility& accessibility, Clock& clock, Reads reads = Reads::oneAtATime,
                     Storage* storage = nullptr);
    AXSnapshotReader(const AXSnapshotReader&) = delete;
    AXSnapshotReader& operator=(const AXSnapshotReader&) = delete;

    /// The element's cache, created on first use. References stay valid for the reader's life.
    ElementCache& cache(const AXElement& element);
    /// The attribute's value, or nullptr. The pointer stays valid for the reader's life.
    const AXValue* copyAttribute(const AXElement& element, std::string_view name);
    const AXValue* value(ElementCache& entry, Attribute attribute) {
        // Inline: the walk asks a dozen of these per element, nearly all already answered.
        const uint32_t flag = 1u << static_cast<unsigned>(attribute);
        if (!(entry.asked & flag)) ask(entry, attribute);
        return entry.found & flag ? &entry.values[static_cast<size_t>(attribute)].value : nullptr;
    }
    /// A string trimmed and non-empty, or a URL's absolute string; nothing for anything else.
    std::optional<std::string> stringAttribute(const AXElement& element, std::string_view name);
    std::optional<std::string> string(ElementCache& entry, Attribute attribute);
    /// The same as a view into the cached value, valid for the reader's life.
    std::optional<std::string_view> text(ElementCache& entry, Attribute attribute) {
        const AXValue* found = value(entry, attribute);
        if (!found) return std::nullopt;
        // Inline for the common case, a string that starts and ends with a visible ASCII character: nothing to
        // trim. Anything else takes the full rules.
        if (const std::string* s = found->get<std::string>();
            s && !s->empty() && s->front() > 0x20 && s->front() < 0x7F && s->back() > 0x20 && s->back() < 0x7F) {
            return std::string_view(*s);
        }
        return textOf(*found);
    }
    /// The elements of an array-of-elements attribute (AXChildren, AXRows, AXWindows); nothing otherwise.
    std::optional<std::vector<AXElement>> elementsAttribute(const AXElement& element, std::string_view name);
    std::optional<std::vector<AXElement>> elements(ElementCache& entry, Attribute attribute);
    /// The action names, possibly none.
    const std::vector<std::string>& actions(const AXElement& element);
    const std::vector<std::string>& actions(ElementCache& entry);
    /// The element's action names as a record keeps them: the list handed out last time for this entry when
    /// the names are the same, so an element seen again costs no allocation.
    ActionNames keepActions(ElementCache& entry);
    /// "selected", "expanded", "disabled", "settable", those that hold, in that order.
    std::vector<std::string> traitsFor(const AXElement& element, std::string_view role);
    std::vector<std::string> traitsFor(ElementCache& entry, std::string_view role);
    /// The same into `traits`, whose buffer a caller may reuse from element to element.
    void traitsFor(ElementCache& entry, std::string_view role, std::vector<std::string>& traits);
    /// AXPosition and AXSize as a screen rectangle (top-left origin). A batched reader asks for these two
    /// alone when nothing else of the element is known yet (row sampling reads frames of rows it may not show).
    std::optional<CGRect> absoluteFrame(const AXElement& element);
    std::optional<CGRect> absoluteFrame(ElementCache& entry);
    /// Levels below the outermost enclosing web area (0 for a web area itself); `ancestors` run from the
    /// outermost to the parent.
    std::optional<int> webAreaDepth(const std::string& role, const std::vector<AXElement>& ancestors);
    /// Whether the element looks like a secret text field (password, one-time code, ...).
    bool isSecureTextElement(const AXElement& element, std::string_view role);
    bool isSecureTextElement(ElementCache& entry, std::string_view role);
    /// Texts of static texts and links in the subtree, depth-first, each taken once, at most 80 characters
    /// (then "..."), at most `limit` of them, no deeper than `maxDepth`.
    std::vector<std::string> descendantTextSnippets(const AXElement& element, size_t limit, int maxDepth);
    /// Whether the subtree holds only the given roles, no listable action and no deeper than `maxDepth`.
    PlainTextVisit isPlainTextSubtree(const AXElement& element, int maxDepth, const std::set<std::string>& roles);

    bool appStoppedResponding() const { return appStoppedResponding_; }
    /// Whether a whole element's read failed (the element went, or the application did).
    bool readFailed() const { return readFailed_; }

private:
    /// Runs one platform call under the unanswered rule.
    template <typename Call>
    AXError guarded(Call&& call);
    /// Asks for the attributes of `mask` not yet known, in one call.
    void load(ElementCache& entry, uint32_t mask);
    void ask(ElementCache& entry, Attribute attribute);
    static std::optional<std::string_view> textOf(const AXValue& value);
    /// Asks for the action names and whether AXValue is settable in one call.
    void loadActionsAndSettable(ElementCache& entry);
    const RoleFacts& roleFacts(std::string_view role);
    /// The same, remembered by the element: its role is asked about several times, by the same view.
    const RoleFacts& roleFacts(ElementCache& entry, std::string_view role);
    /// Asks for one attribute, after the element's advertised names.
    CachedAttribute readOne(ElementCache& entry, std::string_view name);
    void collectSnippets(const AXElement& element, size_t limit, int depth, int maxDepth,
                         std::vector<std::string>& taken, std::set<std::string>& seen);
    bool visitPlainText(const AXElement& element, int depth, int maxDepth, const std::set<std::string>& roles,
                        bool& sawText);

    Accessibility& ax_;
    Clock& clock_;
    const Reads reads_;
    std::unique_ptr<Storage> ownStorage_;
    Storage& storage_;
    ElementCache* lastCache_ = nullptr;
    /// The roles asked most recently and their facts, newest first: a walk asks about a few roles over and
    /// over, and comparing with these costs less than hashing.
    std::array<const std::pair<const std::string, RoleFacts>*, 4> recentRoleFacts_{};
    bool appStoppedResponding_ = false;
    bool readFailed_ = false;
};

}  // namespace corvane

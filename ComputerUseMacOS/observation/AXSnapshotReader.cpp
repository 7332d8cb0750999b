#include "ComputerUseMacOS/observation/AXSnapshotReader.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "ComputerUseMacOS/ProviderConstants.hpp"
#include "ComputerUseMacOS/accessibility/AccessibilityMessaging.hpp"
#include "ComputerUseMacOS/accessibility/AccessibilityReads.hpp"
#include "ComputerUseMacOSCore/observation/SnapshotRenderHeuristics.hpp"
#include "ComputerUseMacOSCore/text/UnicodeText.hpp"

namespace corvane {
namespace {

constexpr size_t snippetCharacterLimit = 80;

// An attribute's number serves as its bit here, its index in attributeNames and its slot in an
// entry's values, so the three must keep the same order.
constexpr uint32_t bit(AXSnapshotReader::Attribute attribute) { return 1u << static_cast<unsigned>(attribute); }

// Sets one bit per attribute: a count of 3 would give binary 111. The count must stay below 32 for
// the shift to be valid.
constexpr uint32_t allAttributes = (1u << AXSnapshotReader::attributeCount) - 1;
constexpr uint32_t frameAttributes = bit(AXSnapshotReader::Attribute::position) | bit(AXSnapshotReader::Attribute::size);

// These must be lowercase and begin with an ASCII letter: the searches lowercase just the text,
// and the scan table derives the capital from the first letter.
constexpr std::array<std::string_view, 5> secretWords = {"secure", "password", "passcode", "verification code",
                                                         "one-time code"};

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// Per byte: 1 for a letter that starts a secret word (either case), 2 for a byte outside ASCII, else 0.
constexpr std::array<uint8_t, 256> secretWordScan = [] {
    std::array<uint8_t, 256> table{};
    for (std::string_view word : secretWords) {
        table[static_cast<unsigned char>(word.front())] = 1;
        table[static_cast<unsigned char>(word.front() - 'a' + 'A')] = 1;
    }
    for (size_t byte = 0x80; byte < table.size(); ++byte) table[byte] = 2;
    return table;
}();

/// Whether `text` holds a secret word in any letter case, in one pass without a lowercased copy; nothing when a
/// word was not found and the text is not all ASCII, which the caller lowercases with the full case rules.
std::optional<bool> asciiHoldsSecretWord(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t kind = secretWordScan[static_cast<unsigned char>(text[i])];
        if (kind == 0) continue;
        // "Password für" has already returned true at its first word, while "für password" stops
        // here at the ü and is left to the caller.
        if (kind == 2) return std::nullopt;
        const char c = asciiLower(text[i]);
        for (std::string_view word : secretWords) {
            // Several words can share a first letter, so a failed comparison moves on to the next
            // word. The length test keeps the comparison inside the text.
            if (word.front() != c || word.size() > text.size() - i) continue;
            size_t j = 1;
            while (j < word.size() && asciiLower(text[i + j]) == word[j]) ++j;
            if (j == word.size()) return true;
        }
    }
    return false;
}

// Names outside the fixed set give nothing, and copyAttribute then keeps them in the entry's
// separate list.
std::optional<AXSnapshotReader::Attribute> walkAttribute(std::string_view name) {
    for (size_t i = 0; i < AXSnapshotReader::attributeCount; ++i) {
        if (AXSnapshotReader::attributeNames[i] == name) return static_cast<AXSnapshotReader::Attribute>(i);
    }
    return std::nullopt;
}

}  // namespace

// storage_ is a reference that may bind to *ownStorage_, so ownStorage_ must be declared before it
// in the class. A storage passed in must outlive the reader.
AXSnapshotReader::AXSnapshotReader(Accessibility& accessibility, Clock& clock, Reads reads, Storage* storage)
    : ax_(accessibility), clock_(clock), reads_(reads), ownStorage_(storage ? nullptr : std::make_unique<Storage>()),
      storage_(storage ? *storage : *ownStorage_) {
    storage_.clear();
}

// Forgets which elements are known but keeps the blocks and the table's size, so the next
// observation can reuse the memory. The role facts stay too, as they depend on the role name
// alone.
void AXSnapshotReader::Storage::clear() {
    std::fill(table.begin(), table.end(), nullptr);
    tableUsed = 0;
    currentBlock = 0;
    usedInBlock = 0;
}

// Entries live in blocks that do not move, so the table's pointers and the references handed out
// stay valid while more entries are added.
AXSnapshotReader::ElementCache& AXSnapshotReader::Storage::takeEntry() {
    if (blocks.empty() || usedInBlock == blockSizes[currentBlock]) {
        if (!blocks.empty()) ++currentBlock;
        if (currentBlock == blocks.size()) {
            // The blocks hold 32, 64, 128 and then 256 entries, and stay at 256 from there on.
            const size_t size = std::min<size_t>(256, 32u << std::min<size_t>(blocks.size(), 3));
            blocks.push_back(std::make_unique<ElementCache[]>(size));
            blockSizes.push_back(size);
        }
        usedInBlock = 0;
    }
    ElementCache& entry = blocks[currentBlock][usedInBlock++];
    // An entry of an earlier observation starts over; its values stay until overwritten, unread since no
    // "found" bit covers them.
    entry.asked = 0;
    entry.found = 0;
    entry.loadedAttributeNames = false;
    entry.advertisedAttributes.reset();
    entry.otherAttributes.clear();
    entry.actionsKnown = false;
    entry.valueSettable.reset();
    entry.onWalkPath = false;
    // Facts are matched by the address of the role text, and a recycled entry may hold another
    // role at the same address, so they must be dropped here.
    entry.facts = nullptr;
    return entry;
}

void AXSnapshotReader::Storage::grow() {
    std::vector<ElementCache*> old = std::move(table);
    // The size goes from 0 to 4096 and then doubles. It has to stay a power of two, because the
    // mask replaces a division when a slot is chosen.
    table.assign(std::max<size_t>(4096, old.size() * 2), nullptr);
    const size_t mask = table.size() - 1;
    for (ElementCache* entry : old) {
        if (!entry) continue;
        // Slots depend on the table size, so each pointer is placed anew; the entries themselves
        // stay where they are.
        size_t at = AXElementHash{}(entry->element) & mask;
        while (table[at]) at = (at + 1) & mask;
        table[at] = entry;
    }
}

AXSnapshotReader::ElementCache& AXSnapshotReader::Storage::entry(const AXElement& element) {
    // Keeps the table at most half full: with 4096 slots, the first call after 2048 entries
    // doubles it, even for a known element. The free slots are what ends the probing loop below.
    if ((tableUsed + 1) * 2 > table.size()) grow();
    const size_t mask = table.size() - 1;
    size_t at = AXElementHash{}(element) & mask;
    for (; table[at]; at = (at + 1) & mask) {
        if (table[at]->element == element) return *table[at];
    }
    ElementCache& created = takeEntry();
    created.element = element;
    table[at] = &created;
    ++tableUsed;
    return created;
}

// Runs a single call through the shared timing helper with the reader's stopped-responding flag.
// Callers test that flag first, so a silent application is not asked again.
template <typename Call>
AXError AXSnapshotReader::guarded(Call&& call) {
    return AccessibilityMessaging::timedCall(clock_, appStoppedResponding_, std::forward<Call>(call));
}

AXSnapshotReader::ElementCache& AXSnapshotReader::cache(const AXElement& element) {
    // Reads come in runs on one element; remembering the last one spares most lookups.
    if (lastCache_ && lastCache_->element == element) return *lastCache_;
    return *(lastCache_ = &storage_.entry(element));
}

void AXSnapshotReader::load(ElementCache& entry, uint32_t mask) {
    const uint32_t wanted = mask & ~entry.asked;
    if (!wanted) return;
    entry.asked |= wanted;
    if (appStoppedResponding_) return;
    // Most batches ask for everything: one fixed list, whose names a backend may resolve once for all elements,
    // answered in the entry's own slots.
    static const AttributeList everything(std::vector<std::string>(attributeNames.begin(), attributeNames.end()));
    if (wanted == allAttributes) {
        const double started = clock_.now();
        const AXError error = ax_.copyListedAttributeValues(entry.element, everything, entry.values);
        const double elapsed = clock_.now() - started;
        if (AccessibilityMessaging::isUnanswered(error, elapsed)) appStoppedResponding_ = true;
        if (error != AXError::success || entry.values.size() != attributeCount) {
            readFailed_ |= error == AXError::invalidUIElement || error == AXError::cannotComplete;
            entry.values.resize(attributeCount);
            return;
        }
        for (size_t i = 0; i < attributeCount; ++i) {
            const AXError answered = entry.values[i].error;
            if (answered == AXError::success) entry.found |= 1u << i;
            else if (AccessibilityMessaging::isUnanswered(answered, elapsed)) appStoppedResponding_ = true;
        }
        return;
    }
    storage_.requested.clear();
    storage_.request.clear();
    for (size_t i = 0; i < attributeCount; ++i) {
        if (!(wanted & (1u << i))) continue;
        storage_.request.emplace_back(attributeNames[i]);
        storage_.requested.push_back(static_cast<Attribute>(i));
    }
    const double started = clock_.now();
    const AXError error = ax_.copyMultipleAttributeValues(entry.element, storage_.request, storage_.answers);
    const double elapsed = clock_.now() - started;
    if (AccessibilityMessaging::isUnanswered(error, elapsed)) appStoppedResponding_ = true;
    entry.values.resize(attributeCount);
    readFailed_ |= error == AXError::invalidUIElement || error == AXError::cannotComplete;
    if (error != AXError::success || storage_.answers.size() != storage_.requested.size()) return;
    for (size_t i = 0; i < storage_.requested.size(); ++i) {
        AttributeAnswer& answer = storage_.answers[i];
        if (AccessibilityMessaging::isUnanswered(answer.error, elapsed)) appStoppedResponding_ = true;
        if (answer.error != AXError::success) continue;
        const auto field = static_cast<size_t>(storage_.requested[i]);
        entry.values[field].value = std::move(answer.value);
        entry.found |= 1u << field;
    }
}

AXSnapshotReader::CachedAttribute AXSnapshotReader::readOne(ElementCache& entry, std::string_view name) {
    // The element's attribute names are read once, before its first single read. If that fails,
    // the list stays unset and the heuristic decides without it.
    if (!entry.loadedAttributeNames) {
        entry.loadedAttributeNames = true;
        if (!appStoppedResponding_) {
            std::vector<std::string> names;
            if (guarded([&] { return ax_.copyAttributeNames(entry.element, names); }) == AXError::success) {
                entry.advertisedAttributes = std::move(names);
            }
        }
    }
    // The flag is tested again because reading the names may itself have gone unanswered.
    if (!SnapshotRenderHeuristics::supportsAttribute(name, entry.advertisedAttributes) || appStoppedResponding_) {
        return std::nullopt;
    }
    AXValue value;
    const std::string key(name);
    if (guarded([&] { return ax_.copyAttributeValue(entry.element, key, value); }) != AXError::success) {
        return std::nullopt;
    }
    return value;
}

void AXSnapshotReader::ask(ElementCache& entry, Attribute attribute) {
    if (reads_ == Reads::batched) {
        // Attributes loaded earlier are masked out: after a frame read, this requests the
        // remaining ones without position and size.
        load(entry, allAttributes);
        return;
    }
    const uint32_t flag = bit(attribute);
    entry.asked |= flag;
    if (CachedAttribute read = readOne(entry, attributeNames[static_cast<size_t>(attribute)])) {
        entry.values.resize(attributeCount);
        entry.values[static_cast<size_t>(attribute)].value = std::move(*read);
        entry.found |= flag;
    }
}

// Fixed attributes come from their slots and other names from a small list searched in order. A
// failed read is stored as an empty answer, so it is not repeated. The returned pointer looks into
// the cache, which keeps ownership.
const AXValue* AXSnapshotReader::copyAttribute(const AXElement& element, std::string_view name) {
    ElementCache& entry = cache(element);
    if (const std::optional<Attribute> attribute = walkAttribute(name)) return value(entry, *attribute);
    for (const auto& [storedName, answer] : entry.otherAttributes) {
        if (storedName == name) return answer ? &*answer : nullptr;
    }
    CachedAttribute read = readOne(entry, name);
    auto& stored = entry.otherAttributes.emplace_back(std::string(name), std::move(read)).second;
    return stored ? &*stored : nullptr;
}

std::optional<std::string> AXSnapshotReader::stringAttribute(const AXElement& element, std::string_view name) {
    const AXValue* found = copyAttribute(element, name);
    return found ? AXValueText::text(*found) : std::nullopt;
}

std::optional<std::string> AXSnapshotReader::string(ElementCache& entry, Attribute attribute) {
    const AXValue* found = value(entry, attribute);
    return found ? AXValueText::text(*found) : std::nullopt;
}

std::optional<std::string_view> AXSnapshotReader::textOf(const AXValue& value) { return AXValueText::textView(value); }

std::optional<std::vector<AXElement>> AXSnapshotReader::elementsAttribute(const AXElement& element,
                                                                          std::string_view name) {
    const AXValue* found = copyAttribute(element, name);
    return found ? AXValueText::elements(*found) : std::nullopt;
}

std::optional<std::vector<AXElement>> AXSnapshotReader::elements(ElementCache& entry, Attribute attribute) {
    const AXValue* found = value(entry, attribute);
    return found ? AXValueText::elements(*found) : std::nullopt;
}

const std::vector<std::string>& AXSnapshotReader::actions(const AXElement& element) { return actions(cache(element)); }

const std::vector<std::string>& AXSnapshotReader::actions(ElementCache& entry) {
    if (!entry.actionsKnown) {
        // A batched reader that already knows the element has a value-settable role asks both questions in one
        // call, since the walk asks the settable one right after.
        if (reads_ == Reads::batched && !entry.valueSettable && (entry.asked & bit(Attribute::role))) {
            // The role is looked at just when it was already asked for, so choosing the combined
            // call costs no extra read.
            const std::optional<std::string_view> role = text(entry, Attribute::role);
            if (role && roleFacts(entry, *role).probesValueSettable) {
                loadActionsAndSettable(entry);
                return entry.actions;
            }
        }
        // Set before the call, so a failure is remembered as an empty list and not retried.
        entry.actionsKnown = true;
        if (appStoppedResponding_ ||
            guarded([&] { return ax_.copyActionNames(entry.element, entry.actions); }) != AXError::success) {
            // The buffer may still hold names from an earlier observation, since recycling an
            // entry does not empty it.
            entry.actions.clear();
        }
    }
    return entry.actions;
}

ActionNames AXSnapshotReader::keepActions(ElementCache& entry) {
    const std::vector<std::string>& names = actions(entry);
    if (names.empty()) return {};
    // An equal list keeps the existing ActionNames, including one left by an earlier observation,
    // instead of building another.
    if (!(entry.keptActions == names)) entry.keptActions = ActionNames(names);
    return entry.keptActions;
}

const AXSnapshotReader::RoleFacts& AXSnapshotReader::roleFacts(ElementCache& entry, std::string_view role) {
    // Compares the address and length of the role text, not its letters. The same cached text is
    // recognised without a string comparison, and other text simply takes the lookup.
    if (!entry.facts || entry.factsRole.data() != role.data() || entry.factsRole.size() != role.size()) {
        entry.facts = &roleFacts(role);
        entry.factsRole = role;
    }
    return *entry.facts;
}

// Looks among the recently added roles first, then in the map, and works the facts out once for a
// role that is new to the storage.
const AXSnapshotReader::RoleFacts& AXSnapshotReader::roleFacts(std::string_view role) {
    for (const auto* recent : recentRoleFacts_) {
        if (recent && recent->first == role) return recent->second;
    }
    auto found = storage_.roleFacts.find(role);
    if (found == storage_.roleFacts.end()) {
        const RoleFacts facts{
            SnapshotRenderHeuristics::shouldProbeSecureTextMetadata(role),
            std::find(valueSettableRoles.begin(), valueSettableRoles.end(), role) != valueSettableRoles.end()};
        found = storage_.roleFacts.emplace(std::string(role), facts).first;
    }
    // Moves the recent roles back one place and drops the last: A, B, C becomes D, A, B when D
    // arrives. The list holds pointers into the map, so the map must not move its entries as it
    // grows.
    std::copy_backward(recentRoleFacts_.begin(), recentRoleFacts_.end() - 1, recentRoleFacts_.end());
    recentRoleFacts_.front() = &*found;
    return found->second;
}

void AXSnapshotReader::loadActionsAndSettable(ElementCache& entry) {
    // The entry's buffer is lent to the call, which replaces its names in place.
    ActionsAndSettable& answer = storage_.actionsAnswer;
    answer.actions.swap(entry.actions);
    // These defaults stand when the call is skipped, and they lead to no actions and not settable.
    answer.actionsError = AXError::noValue;
    answer.settableError = AXError::noValue;
    answer.settable = false;
    if (!appStoppedResponding_) {
        const double started = clock_.now();
        const AXError error = ax_.copyActionNamesAndSettable(entry.element, "AXValue", answer);
        const double elapsed = clock_.now() - started;
        for (AXError part : {error, answer.actionsError, answer.settableError}) {
            if (AccessibilityMessaging::isUnanswered(part, elapsed)) appStoppedResponding_ = true;
        }
        // An error of the whole call overrides whatever its two parts report.
        if (error != AXError::success) {
            answer.actionsError = AXError::noValue;
            answer.settableError = AXError::noValue;
        }
    }
    if (answer.actionsError != AXError::success) answer.actions.clear();
    entry.actions.swap(answer.actions);
    entry.actionsKnown = true;
    // An unanswered question is stored as false, so both facts are settled after this call and
    // neither is asked again.
    entry.valueSettable = answer.settableError == AXError::success && answer.settable;
}

std::vector<std::string> AXSnapshotReader::traitsFor(const AXElement& element, std::string_view role) {
    return traitsFor(cache(element), role);
}

std::vector<std::string> AXSnapshotReader::traitsFor(ElementCache& entry, std::string_view role) {
    std::vector<std::string> traits;
    traitsFor(entry, role, traits);
    return traits;
}

// Refills the caller's list in a fixed order: selected, expanded, disabled, settable.
void AXSnapshotReader::traitsFor(ElementCache& entry, std::string_view role, std::vector<std::string>& traits) {
    traits.clear();
    auto isBool = [&](Attribute attribute, bool expected) {
        const AXValue* found = value(entry, attribute);
        const bool* b = found ? found->get<bool>() : nullptr;
        // A missing or non-boolean value matches neither way, so an element that does not report
        // `enabled` is not called disabled.
        return b && *b == expected;
    };
    if (isBool(Attribute::selected, true)) traits.emplace_back("selected");
    if (isBool(Attribute::expanded, true)) traits.emplace_back("expanded");
    if (isBool(Attribute::enabled, false)) traits.emplace_back("disabled");
    if (roleFacts(entry, role).probesValueSettable) {
        // While the actions are still unknown, one call fetches them together with the settable
        // answer; otherwise the settable question goes out alone below.
        if (!entry.valueSettable && reads_ == Reads::batched && !entry.actionsKnown) loadActionsAndSettable(entry);
        if (!entry.valueSettable) {
            bool settable = false;
            if (!appStoppedResponding_ &&
                guarded([&] { return ax_.isAttributeSettable(entry.element, "AXValue", settable); }) !=
                    AXError::success) {
                settable = false;
            }
            entry.valueSettable = settable;
        }
        if (*entry.valueSettable) traits.emplace_back("settable");
    }
}

std::optional<CGRect> AXSnapshotReader::absoluteFrame(const AXElement& element) { return absoluteFrame(cache(element)); }

std::optional<CGRect> AXSnapshotReader::absoluteFrame(ElementCache& entry) {
    // For an untouched element a batched reader fetches just position and size, so a caller that
    // needs no more than the frame avoids the full batch.
    if (reads_ == Reads::batched && !entry.asked) load(entry, frameAttributes);
    const AXValue* position = value(entry, Attribute::position);
    const AXValue* size = value(entry, Attribute::size);
    const CGPoint* p = position ? position->get<CGPoint>() : nullptr;
    const CGSize* s = size ? size->get<CGSize>() : nullptr;
    // A value of the wrong type counts as missing, and half a frame is no frame.
    if (!p || !s) return std::nullopt;
    return CGRect{*p, *s};
}

std::optional<int> AXSnapshotReader::webAreaDepth(const std::string& role, const std::vector<AXElement>& ancestors) {
    if (role == "AXWebArea") return 0;
    for (size_t i = 0; i < ancestors.size(); ++i) {
        // Counts from the end of the list: with three ancestors and the web area at index 1, the
        // result is 3 - 1 = 2. If several match, the lowest index wins.
        if (string(cache(ancestors[i]), Attribute::role) == "AXWebArea") return static_cast<int>(ancestors.size() - i);
    }
    return std::nullopt;
}

bool AXSnapshotReader::isSecureTextElement(const AXElement& element, std::string_view role) {
    return isSecureTextElement(cache(element), role);
}

bool AXSnapshotReader::isSecureTextElement(ElementCache& entry, std::string_view role) {
    // Roles that cannot be secret text fields are ruled out before further attributes are read.
    if (!roleFacts(entry, role).probesSecureText) return false;
    // The probe text is built in a buffer the reader keeps, from views into the cached values.
    std::optional<std::string_view> placeholder = text(entry, Attribute::placeholderValue);
    if (!placeholder) placeholder = text(entry, Attribute::placeholder);
    std::string& joined = storage_.probeText;
    joined.assign(role);
    for (const std::optional<std::string_view>& part :
         {text(entry, Attribute::subrole), text(entry, Attribute::title), text(entry, Attribute::description), placeholder}) {
        // The space keeps "pass" and "word" in neighbouring fields from joining into a secret
        // word, while "verification" followed by "code" still matches.
        joined += ' ';
        if (part) joined += *part;
    }
    if (const std::optional<bool> holds = asciiHoldsSecretWord(joined)) return *holds;
    // Reached when no word was found before a non-ASCII byte, so the whole text is lowercased and
    // searched again.
    UnicodeText::lowercase(joined);
    for (std::string_view word : secretWords) {
        if (joined.find(word) != std::string::npos) return true;
    }
    return false;
}

// Gathers texts depth first, an element before its children. The starting element is depth 0, so a
// maxDepth of 0 reads it alone.
std::vector<std::string> AXSnapshotReader::descendantTextSnippets(const AXElement& element, size_t limit,
                                                                  int maxDepth) {
    std::vector<std::string> taken;
    std::set<std::string> seen;
    collectSnippets(element, limit, 0, maxDepth, taken, seen);
    return taken;
}

void AXSnapshotReader::collectSnippets(const AXElement& element, size_t limit, int depth, int maxDepth,
                                       std::vector<std::string>& taken, std::set<std::string>& seen) {
    if (taken.size() >= limit || depth > maxDepth) return;
    ElementCache& entry = cache(element);
    const std::optional<std::string> role = string(entry, Attribute::role);
    if (role == "AXStaticText" || role == "AXLink") {
        for (Attribute attribute : {Attribute::value, Attribute::title, Attribute::description}) {
            const std::optional<std::string> text = string(entry, attribute);
            if (!text) continue;
            std::string snippet = SnapshotRenderHeuristics::sanitize(*text);
            // Counts characters, not bytes: 80 stay as they are, while 81 are cut to 80 plus the
            // three dots.
            if (UnicodeText::characterCount(snippet) > snippetCharacterLimit) {
                snippet = UnicodeText::prefixCharacters(snippet, snippetCharacterLimit) + "...";
            }
            // Duplicates are judged by canonical key across the whole walk; the first spelling is
            // kept and repeats do not use up the limit.
            if (!snippet.empty() && seen.insert(UnicodeText::canonicalKey(snippet)).second) {
                taken.push_back(std::move(snippet));
                if (taken.size() >= limit) return;
            }
        }
    }
    const std::optional<std::vector<AXElement>> children = elements(entry, Attribute::children);
    if (!children) return;
    for (const AXElement& child : *children) {
        if (taken.size() >= limit) return;
        collectSnippets(child, limit, depth + 1, maxDepth, taken, seen);
    }
}

// When the answer is false the walk has stopped early, so sawText covers just the elements visited
// until then.
AXSnapshotReader::PlainTextVisit AXSnapshotReader::isPlainTextSubtree(const AXElement& element, int maxDepth,
                                                                      const std::set<std::string>& roles) {
    PlainTextVisit visit;
    visit.isPlainText = visitPlainText(element, 0, maxDepth, roles, visit.sawText);
    return visit;
}

bool AXSnapshotReader::visitPlainText(const AXElement& element, int depth, int maxDepth,
                                      const std::set<std::string>& roles, bool& sawText) {
    // Elements below the depth limit cannot be vouched for, so they make the answer false, whereas
    // the snippet walk merely skips them.
    if (depth > maxDepth) return false;
    ElementCache& entry = cache(element);
    // An element without a readable role passes only if the caller's set contains "AXUnknown".
    const std::string role = string(entry, Attribute::role).value_or("AXUnknown");
    if (!roles.contains(role)) return false;
    if (role == "AXStaticText" || role == "AXLink") sawText = true;
    // Tested after the role, so an element with an unlisted role costs no request for its actions.
    if (!SnapshotRenderHeuristics::meaningfulActions(actions(entry), role).empty()) return false;
    const std::optional<std::vector<AXElement>> children = elements(entry, Attribute::children);
    if (!children) return true;
    // Stops at the first child that fails; an empty child list counts as plain text.
    return std::all_of(children->begin(), children->end(),
                       [&](const AXElement& child) { return visitPlainText(child, depth + 1, maxDepth, roles, sawText); });
}

}  // namespace corvane

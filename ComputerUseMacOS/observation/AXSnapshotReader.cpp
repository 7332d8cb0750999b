#include "ComputerUseMacOS/observation/AXSnapshotReader.hpp"

#include <algorithm>
#include <utility>

#include "ComputerUseMacOS/ProviderConstants.hpp"
#include "ComputerUseMacOS/accessibility/AccessibilityMessaging.hpp"
#include "ComputerUseMacOS/accessibility/AccessibilityReads.hpp"
#include "ComputerUseMacOSCore/observation/SnapshotRenderHeuristics.hpp"
#include "ComputerUseMacOSCore/text/UnicodeText.hpp"

namespace corvane {
namespace {

constexpr size_t snippetCharacterLimit = 80;

}  // namespace

template <typename Call>
AXError AXSnapshotReader::guarded(Call&& call) {
    return AccessibilityMessaging::timedCall(clock_, appStoppedResponding_, std::forward<Call>(call));
}

const std::string* AXSnapshotReader::intern(std::string_view name) {
    auto found = names_.find(name);
    if (found == names_.end()) found = names_.emplace(name).first;
    return &*found;
}

AXSnapshotReader::ElementCache& AXSnapshotReader::cache(const AXElement& element) {
    // Reads come in runs on one element; remembering the last one spares most hash lookups.
    if (lastCache_ && lastCache_->element == element) return *lastCache_;
    ElementCache*& head = elementsByHash_[AXElementHash{}(element)];
    for (ElementCache* entry = head; entry; entry = entry->nextWithSameHash) {
        if (entry->element == element) return *(lastCache_ = entry);
    }
    ElementCache& created = caches_.emplace_back();
    created.element = element;
    created.attributes.reserve(16);
    created.nextWithSameHash = head;
    head = &created;
    lastCache_ = &created;
    return created;
}

const AXValue* AXSnapshotReader::copyAttribute(const AXElement& element, std::string_view name) {
    ElementCache& entry = cache(element);
    for (const auto& [storedName, answer] : entry.attributes) {
        if (*storedName == name) return *answer ? &**answer : nullptr;
    }
    if (!entry.loadedAttributeNames) {
        entry.loadedAttributeNames = true;
        if (!appStoppedResponding_) {
            std::vector<std::string> names;
            if (guarded([&] { return ax_.copyAttributeNames(element, names); }) == AXError::success) {
                entry.advertisedAttributes = std::move(names);
            }
        }
    }
    const std::string* key = intern(name);
    CachedAttribute& stored = answers_.emplace_back();
    if (SnapshotRenderHeuristics::supportsAttribute(name, entry.advertisedAttributes) && !appStoppedResponding_) {
        AXValue value;
        if (guarded([&] { return ax_.copyAttributeValue(element, *key, value); }) == AXError::success) {
            stored = std::move(value);
        }
    }
    entry.attributes.emplace_back(key, &stored);
    return stored ? &*stored : nullptr;
}

std::optional<std::string> AXSnapshotReader::stringAttribute(const AXElement& element, std::string_view name) {
    const AXValue* value = copyAttribute(element, name);
    return value ? AXValueText::text(*value) : std::nullopt;
}

std::optional<std::vector<AXElement>> AXSnapshotReader::elementsAttribute(const AXElement& element,
                                                                          std::string_view name) {
    const AXValue* value = copyAttribute(element, name);
    return value ? AXValueText::elements(*value) : std::nullopt;
}

const std::vector<std::string>& AXSnapshotReader::actions(const AXElement& element) {
    ElementCache& entry = cache(element);
    if (!entry.actions) {
        std::vector<std::string> names;
        if (appStoppedResponding_ ||
            guarded([&] { return ax_.copyActionNames(element, names); }) != AXError::success) {
            names.clear();
        }
        entry.actions = std::move(names);
    }
    return *entry.actions;
}

std::vector<std::string> AXSnapshotReader::traitsFor(const AXElement& element, const std::string& role) {
    std::vector<std::string> traits;
    auto isBool = [&](const char* name, bool expected) {
        const AXValue* value = copyAttribute(element, name);
        const bool* b = value ? value->get<bool>() : nullptr;
        return b && *b == expected;
    };
    if (isBool("AXSelected", true)) traits.emplace_back("selected");
    if (isBool("AXExpanded", true)) traits.emplace_back("expanded");
    if (isBool("AXEnabled", false)) traits.emplace_back("disabled");
    if (std::find(valueSettableRoles.begin(), valueSettableRoles.end(), role) != valueSettableRoles.end()) {
        ElementCache& entry = cache(element);
        if (!entry.valueSettable) {
            bool settable = false;
            if (!appStoppedResponding_ &&
                guarded([&] { return ax_.isAttributeSettable(element, "AXValue", settable); }) != AXError::success) {
                settable = false;
            }
            entry.valueSettable = settable;
        }
        if (*entry.valueSettable) traits.emplace_back("settable");
    }
    return traits;
}

std::optional<CGRect> AXSnapshotReader::absoluteFrame(const AXElement& element) {
    const AXValue* position = copyAttribute(element, "AXPosition");
    const AXValue* size = copyAttribute(element, "AXSize");
    const CGPoint* p = position ? position->get<CGPoint>() : nullptr;
    const CGSize* s = size ? size->get<CGSize>() : nullptr;
    if (!p || !s) return std::nullopt;
    return CGRect{*p, *s};
}

std::optional<int> AXSnapshotReader::webAreaDepth(const std::string& role, const std::vector<AXElement>& ancestors) {
    if (role == "AXWebArea") return 0;
    for (size_t i = 0; i < ancestors.size(); ++i) {
        if (stringAttribute(ancestors[i], "AXRole") == "AXWebArea") return static_cast<int>(ancestors.size() - i);
    }
    return std::nullopt;
}

bool AXSnapshotReader::isSecureTextElement(const AXElement& element, const std::string& role) {
    if (!SnapshotRenderHeuristics::shouldProbeSecureTextMetadata(role)) return false;
    auto read = [&](const char* name) { return stringAttribute(element, name).value_or(""); };
    std::optional<std::string> placeholder = stringAttribute(element, "AXPlaceholderValue");
    if (!placeholder) placeholder = stringAttribute(element, "AXPlaceholder");
    const std::string joined = UnicodeText::lowercased(role + " " + read("AXSubrole") + " " + read("AXTitle") + " " +
                                                       read("AXDescription") + " " + placeholder.value_or(""));
    for (std::string_view word : {"secure", "password", "passcode", "verification code", "one-time code"}) {
        if (joined.find(word) != std::string::npos) return true;
    }
    return false;
}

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
    const std::optional<std::string> role = stringAttribute(element, "AXRole");
    if (role == "AXStaticText" || role == "AXLink") {
        for (const char* name : {"AXValue", "AXTitle", "AXDescription"}) {
            const std::optional<std::string> text = stringAttribute(element, name);
            if (!text) continue;
            std::string snippet = SnapshotRenderHeuristics::sanitize(*text);
            if (UnicodeText::characterCount(snippet) > snippetCharacterLimit) {
                snippet = UnicodeText::prefixCharacters(snippet, snippetCharacterLimit) + "...";
            }
            if (!snippet.empty() && seen.insert(UnicodeText::canonicalKey(snippet)).second) {
                taken.push_back(std::move(snippet));
                if (taken.size() >= limit) return;
            }
        }
    }
    const std::optional<std::vector<AXElement>> children = elementsAttribute(element, "AXChildren");
    if (!children) return;
    for (const AXElement& child : *children) {
        if (taken.size() >= limit) return;
        collectSnippets(child, limit, depth + 1, maxDepth, taken, seen);
    }
}

AXSnapshotReader::PlainTextVisit AXSnapshotReader::isPlainTextSubtree(const AXElement& element, int maxDepth,
                                                                      const std::set<std::string>& roles) {
    PlainTextVisit visit;
    visit.isPlainText = visitPlainText(element, 0, maxDepth, roles, visit.sawText);
    return visit;
}

bool AXSnapshotReader::visitPlainText(const AXElement& element, int depth, int maxDepth,
                                      const std::set<std::string>& roles, bool& sawText) {
    if (depth > maxDepth) return false;
    const std::string role = stringAttribute(element, "AXRole").value_or("AXUnknown");
    if (!roles.contains(role)) return false;
    if (role == "AXStaticText" || role == "AXLink") sawText = true;
    if (!SnapshotRenderHeuristics::meaningfulActions(actions(element), role).empty()) return false;
    const std::optional<std::vector<AXElement>> children = elementsAttribute(element, "AXChildren");
    if (!children) return true;
    return std::all_of(children->begin(), children->end(),
                       [&](const AXElement& child) { return visitPlainText(child, depth + 1, maxDepth, roles, sawText); });
}

}  // namespace corvane

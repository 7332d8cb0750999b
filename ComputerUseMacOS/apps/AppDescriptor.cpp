/*
 * Classifies an application by its bundle identifier and name, and builds its JSON entries. Both
 * tests lowercase the application's text and compare it with fixed tables, so a table entry has to
 * be lowercase to match. The Chromium prefixes serve both tests, so a change there affects both.
 */
#include "ComputerUseMacOS/apps/AppDescriptor.hpp"

#include <array>
#include <string_view>

#include "ComputerUseMacOSCore/text/UnicodeText.hpp"

namespace corvane {
namespace {

// Matched as prefixes, so an identifier with a suffix such as "com.google.chrome.beta" is covered
// too.
constexpr std::array<std::string_view, 5> chromiumBundlePrefixes = {
    "com.google.chrome", "com.microsoft.edgemac", "com.brave.browser", "com.operasoftware.opera", "com.vivaldi.vivaldi",
};

template <size_t N>
bool anyOf(const std::array<std::string_view, N>& table, auto&& test) {
    for (std::string_view item : table) {
        if (test(item)) return true;
    }
    return false;
}

}  // namespace

bool AppDescriptor::needsManualAccessibilityMode() const {
    if (!bundleId) return false;
    const std::string id = UnicodeText::lowercased(*bundleId);
    // Compared whole, unlike the prefixes: an identifier with anything added does not match.
    static constexpr std::array<std::string_view, 6> electronApps = {
        "com.github.electron", "com.tinyspeck.slackmacgap", "com.spotify.client",
        "com.hnc.discord",     "com.microsoft.teams2",      "notion.id",
    };
    return anyOf(chromiumBundlePrefixes, [&](std::string_view p) { return id.starts_with(p); }) ||
           anyOf(electronApps, [&](std::string_view e) { return id == e; });
}

bool AppDescriptor::isKnownBrowser() const {
    // Without a bundle identifier the name alone decides.
    const std::string id = UnicodeText::lowercased(bundleId.value_or(""));
    const std::string lowerName = UnicodeText::lowercased(name);
    static constexpr std::array<std::string_view, 4> browserIds = {"com.apple.safari", "org.mozilla.firefox",
                                                                   "company.thebrowser.browser", "app.zen-browser.zen"};
    // Short names have to match whole, because "arc" also occurs inside "search". The parts in the
    // next table may stand anywhere, so "google chrome beta" matches through "chrome".
    static constexpr std::array<std::string_view, 4> browserNames = {"safari", "firefox", "arc", "zen"};
    static constexpr std::array<std::string_view, 6> browserNameParts = {"chrome", "chromium", "edge",
                                                                         "brave",  "opera",    "vivaldi"};
    return anyOf(browserIds, [&](std::string_view b) { return id == b; }) ||
           anyOf(chromiumBundlePrefixes, [&](std::string_view p) { return id.starts_with(p); }) ||
           anyOf(browserNames, [&](std::string_view n) { return lowerName == n; }) ||
           anyOf(browserNameParts, [&](std::string_view p) { return lowerName.find(p) != std::string::npos; });
}

nlohmann::json AppDescriptor::shortEntry() const {
    // A missing identifier is written as null, so the key is present either way.
    return {{"name", name}, {"bundleId", bundleId ? nlohmann::json(*bundleId) : nlohmann::json(nullptr)}, {"pid", pid}};
}

nlohmann::json AppDescriptor::entry() const {
    nlohmann::json out = shortEntry();
    out["isRunning"] = true;
    out["lastUsedAt"] = nullptr;
    out["useCount"] = nullptr;
    return out;
}

}  // namespace corvane

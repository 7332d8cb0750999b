/*
 * Routes a protocol method name to the member function that runs it, and builds the handshake
 * answer. handle searches a fixed table and throws when no name matches. The handshake is a
 * constant description with one flag filled in per call, which depends on private entry points
 * that each provider looks up through its platform on first use and then keeps.
 */
#include "ComputerUseMacOS/protocol/Provider.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "ComputerUseMacOS/ProviderConstants.hpp"
#include "ComputerUseMacOS/protocol/ProviderError.hpp"

namespace corvane {

Provider::Provider(Platform platform) : platform_(platform) {
    platform_.accessibility.setMessagingTimeout(platform_.accessibility.createSystemWide(), messagingTimeoutSeconds);
}

// A new method needs an entry here, with the array size raised to match, and a handler of the
// Method signature. Errors thrown by a handler pass through unchanged.
nlohmann::json Provider::handle(const std::string& method, const Params& params) {
    using Method = nlohmann::json (Provider::*)(const Params&);
    // Looked up in this order by exact, case-sensitive name.
    static const std::array<std::pair<std::string_view, Method>, 4> methods = {{
        {"handshake", &Provider::handshake},
        {"listApps", &Provider::listAppsResult},
        {"listWindows", &Provider::listWindowsResult},
        {"getAppState", &Provider::getAppState},
    }};
    for (const auto& [name, run] : methods) {
        if (name == method) return (this->*run)(params);
    }
    throw ProviderError::coded("invalid_argument", "unknown method '" + method + "'");
}

// Gives providerHandshake the signature the table needs; the parameters are ignored.
nlohmann::json Provider::handshake(const Params&) { return providerHandshake(); }

// The lookup runs once per provider, and later calls return the stored result. If it throws,
// call_once leaves the flag unset, so the next call tries again. The reference points into this
// provider and must not outlive it.
const PrivateSymbols& Provider::privateSymbols() {
    std::call_once(privateSymbolsOnce_, [this] {
        privateSymbols_ = PrivateSymbols::resolve([this](std::string_view library, std::string_view name) {
            return platform_.privateEntryPoints.resolveSymbol(std::string(library), std::string(name));
        });
    });
    // Always filled here, since call_once returns normally only after a run has succeeded.
    return *privateSymbols_;
}

nlohmann::json Provider::providerHandshake() {
    // Everything but the background-input flag is fixed: built once, then copied, which costs a fraction of
    // building it from initializer lists on every handshake.
    static const nlohmann::json fixed = {
        {"platform", "darwin"},
        {"provider", providerName},
        {"providerVersion", providerVersion},
        {"protocolVersion", providerProtocolVersion},
        {"supports",
         {
             {"apps", {{"list", true}, {"bundleIds", true}, {"pids", true}}},
             {"windows",
              {{"list", true}, {"targetById", true}, {"targetByIndex", true}, {"focus", false}, {"moveResize", false}}},
             {"observation",
              {{"screenshot", true},
               {"annotatedScreenshot", false},
               {"elementFrames", true},
               {"ocr", false},
               {"disabledState", true}}},
             {"actions",
              {{"click", true},
               {"typeText", true},
               {"typeTextElement", true},
               {"pressKey", true},
               {"hotkey", true},
               {"pasteText", true},
               {"scroll", true},
               {"drag", true},
               {"setValue", true},
               {"performAction", true}}},
             {"surfaces", {{"menus", false}, {"dialogs", false}, {"dock", false}, {"menubar", false}}},
             {"input", {{"background", false}}},
         }},
    };
    // The constant is shared by all providers in the process, so the flag is written to a copy.
    nlohmann::json handshake = fixed;
    // Replaces the false set above. The path must match the keys in the constant, because
    // operator[] would otherwise add a new entry and leave the old flag as it was. The first
    // handshake may trigger the symbol lookup.
    handshake["supports"]["input"]["background"] = privateSymbols().isAvailable();
    return handshake;
}

}  // namespace corvane

/*
 * Describes to a client what this provider supports. A fixed JSON description is copied for each
 * call, and one flag in the copy is then set from the background-input symbols held by the
 * context. The first handshake may therefore be the call that triggers resolving them.
 */
#include "ComputerUseMacOS/dispatch/Handshake.hpp"

#include "ComputerUseMacOS/ProviderConstants.hpp"

namespace corvane {

// nlohmann::json reads a brace list as an object only when each element is a pair that starts with
// a string; one entry of another shape would turn that whole level into an array.
nlohmann::json providerHandshake(ProviderContext& context) {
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
    nlohmann::json handshake = fixed;
    // Replaces the false placeholder in the copy, leaving the shared value untouched. The path
    // must match the keys above, because operator[] would silently add a misspelt one.
    handshake["supports"]["input"]["background"] = context.privateSymbols().isAvailable();
    return handshake;
}

nlohmann::json handshakeMethod(ProviderContext& context, const Params&) { return providerHandshake(context); }

}  // namespace corvane

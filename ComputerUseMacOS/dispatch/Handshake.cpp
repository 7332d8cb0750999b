#include "ComputerUseMacOS/dispatch/Handshake.hpp"

#include <map>
#include <utility>
#include <mutex>

#include "ComputerUseMacOS/ProviderConstants.hpp"
#include "ComputerUseMacOSCore/protocol/CompactJSONWriter.hpp"

namespace corvane {

namespace {

nlohmann::json described(const BackendDescription& description) {
    const BackendDescription::Capabilities& s = description.supports;
    return {
        {"platform", description.platform},
        {"provider", providerName},
        {"providerVersion", providerVersion},
        {"protocolVersion", providerProtocolVersion},
        {"supports",
         {
             {"apps", {{"list", s.apps.list}, {"bundleIds", s.apps.bundleIds}, {"pids", s.apps.pids}}},
             {"windows",
              {{"list", s.windows.list},
               {"targetById", s.windows.targetById},
               {"targetByIndex", s.windows.targetByIndex},
               {"focus", s.windows.focus},
               {"moveResize", s.windows.moveResize}}},
             {"observation",
              {{"screenshot", s.observation.screenshot},
               {"annotatedScreenshot", s.observation.annotatedScreenshot},
               {"elementFrames", s.observation.elementFrames},
               {"ocr", s.observation.ocr},
               {"disabledState", s.observation.disabledState}}},
             {"actions",
              {{"click", s.actions.click},
               {"typeText", s.actions.typeText},
               {"typeTextElement", s.actions.typeTextElement},
               {"pressKey", s.actions.pressKey},
               {"hotkey", s.actions.hotkey},
               {"pasteText", s.actions.pasteText},
               {"scroll", s.actions.scroll},
               {"drag", s.actions.drag},
               {"setValue", s.actions.setValue},
               {"performAction", s.actions.performAction}}},
             {"surfaces",
              {{"menus", s.surfaces.menus},
               {"dialogs", s.surfaces.dialogs},
               {"dock", s.surfaces.dock},
               {"menubar", s.surfaces.menubar}}},
             {"input", {{"background", false}}},
         }},
    };
}

}  // namespace

nlohmann::json providerHandshake(ProviderContext& context) {
    // Everything but the background-input flag is fixed for a backend: built once per description (each lives
    // as long as the process), then copied, which costs a fraction of building it on every handshake.
    static std::mutex mutex;
    static std::map<const BackendDescription*, nlohmann::json> built;
    nlohmann::json handshake;
    {
        std::lock_guard lock(mutex);
        auto [found, added] = built.try_emplace(&context.platform.description);
        if (added) found->second = described(context.platform.description);
        handshake = found->second;
    }
    handshake["supports"]["input"]["background"] = context.privateSymbols().isAvailable();
    return handshake;
}

const std::string& encodedProviderHandshake(ProviderContext& context) {
    static std::mutex mutex;
    static std::map<std::pair<const BackendDescription*, bool>, std::string> written;
    const bool background = context.privateSymbols().isAvailable();
    std::lock_guard lock(mutex);
    auto [found, added] = written.try_emplace({&context.platform.description, background});
    // The handshake holds only names, flags and version texts, which always have a JSON text.
    if (added) found->second = writeCompactJSON(providerHandshake(context)).value_or("{}");
    return found->second;
}

nlohmann::json handshakeMethod(ProviderContext& context, const Params&) { return providerHandshake(context); }

}  // namespace corvane

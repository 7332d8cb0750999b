// One input is a scene file's text: loaded into the simulated desktop and, when it loads, every application of
// it listed and observed through the provider. A scene that does not load must say so with SceneError and
// nothing else; any crash, sanitizer report or other escaped exception is a find, and so is an answer that
// cannot be encoded.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "ComputerUseMacOS/dispatch/Provider.hpp"
#include "ComputerUseMacOS/platform/simulated/SceneError.hpp"
#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "ComputerUseMacOS/protocol/Response.hpp"

namespace {

nlohmann::json answer(corvane::Provider& provider, const std::string& method, const corvane::Params& params) {
    try {
        return corvane::successResponse(1, provider.handle(method, params));
    } catch (...) {
        return corvane::errorResponse(1, std::current_exception());
    }
}

void requireEncodable(const nlohmann::json& response) {
    if (!corvane::encodeResponse(response)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<corvane::SimulatedDesktop> desktop;
    try {
        desktop = corvane::SimulatedDesktop::fromSceneText(std::string_view(reinterpret_cast<const char*>(data), size),
                                                            "fuzz.json");
    } catch (const corvane::SceneError&) {
        return 0;
    }
    corvane::Provider provider(desktop->platform());
    const nlohmann::json apps = answer(provider, "listApps", {});
    requireEncodable(apps);
    if (!apps["ok"].get<bool>()) return 0;
    for (const nlohmann::json& app : apps["result"]["apps"]) {
        corvane::Params params;
        params["app"] = corvane::JSONValue::string("pid:" + std::to_string(app["pid"].get<int64_t>()));
        requireEncodable(answer(provider, "listWindows", params));
        requireEncodable(answer(provider, "getAppState", params));
    }
    return 0;
}

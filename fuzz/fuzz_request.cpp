// One input is one request line: decoded, dispatched to a provider on the embedded default desktop, and the
// outcome encoded as the transport would write it. Any crash, sanitizer report or escaped exception is a find,
// and so is a response that cannot be encoded (the transport would leave its agent without an answer) or whose
// encoding differs from the JSON library's own compact text.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string_view>

#include "ComputerUseMacOS/dispatch/Provider.hpp"
#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "ComputerUseMacOS/protocol/Request.hpp"
#include "ComputerUseMacOS/protocol/Response.hpp"

namespace {

corvane::Provider& provider() {
    static auto desktop = corvane::SimulatedDesktop::fromSceneText(corvane::embeddedDefaultScene(), "default");
    static corvane::Provider instance(desktop->platform());
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    auto request = corvane::Request::decode(line);
    if (!request) return 0;
    nlohmann::json response;
    try {
        response = corvane::successResponse(request->id, provider().handle(request->method, request->params));
    } catch (...) {
        response = corvane::errorResponse(request->id, std::current_exception());
    }
    auto encoded = corvane::encodeResponse(response);
    if (!encoded) __builtin_trap();
    if (encoded->find('\n') != std::string::npos) __builtin_trap();  // one response, one line
    // The fast writer must give the library's own bytes.
    if (*encoded != response.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict)) __builtin_trap();
    return 0;
}

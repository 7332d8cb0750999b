// One input is the byte stream an MCP client writes to the server's standard input: the first byte picks how it
// is cut into reads, the rest is split into lines under the server's line bound and each line handled by the
// server, whose provider answers every call with a fixed observation. Any crash, sanitizer report or escaped
// exception is a find, and so is an answer that is not one line of JSON (every answer must be encodable) or a
// line the splitter holds beyond its bound.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ComputerUseClient/McpFraming.hpp"
#include "ComputerUseClient/McpServer.hpp"

namespace {

using nlohmann::json;
using namespace corvane::client::mcp;

/// Answers every call as the provider answers an observation, with texts that need escaping.
class CannedProvider : public ProviderCalls {
public:
    json call(const std::string&, const json& params) override {
        return {{"ok", true},
                {"result",
                 {{"snapshot", {{"treeText", "0 window \"A\\\"\n\t1 text field, Value: \xC3\xA9\xF0\x9F\x98\x80"},
                                {"params", params}}},
                  {"screenshot", nullptr}}}};
    }
};

constexpr std::size_t lineBound = 4096;  // small, so that inputs of the fuzzer's size reach the bound

void requireOneJSONLine(const std::string& answer) {
    if (answer.find('\n') != std::string::npos) __builtin_trap();
    if (json::parse(answer, nullptr, false).is_discarded()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t chunk = 1 + data[0] % 61;
    CannedProvider provider;
    McpServer server(provider);
    LineSplitter splitter(lineBound);
    auto drain = [&] {
        while (auto line = splitter.next()) {
            if (line->text.size() > lineBound) __builtin_trap();
            if (line->tooLong) {
                requireOneJSONLine(server.tooLongResponse(lineBound));
                continue;
            }
            if (auto answer = server.handleLine(line->text)) requireOneJSONLine(*answer);
        }
    };
    for (std::size_t offset = 0; offset < stream.size(); offset += chunk) {
        splitter.feed(stream.substr(offset, std::min(chunk, stream.size() - offset)));
        drain();
    }
    splitter.finish();
    drain();
    return 0;
}

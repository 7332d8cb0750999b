#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::client::mcp {

/// The provider cannot be reached, or went away while a request was under way; the text says which.
class ProviderUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Where tool calls go: one request to the provider, answered with its whole response object
/// ({"ok": ..., "result" or "error"}). Throws ProviderUnavailable.
class ProviderCalls {
public:
    virtual ~ProviderCalls() = default;
    virtual nlohmann::json call(const std::string& method, const nlohmann::json& params) = 0;
};

/// The protocol versions the server speaks, newest first.
const std::vector<std::string>& supportedProtocolVersions();

/// The MCP session over JSON-RPC 2.0: the lifecycle (initialize, initialized, ping), tools/list and tools/call.
/// It turns each input line into at most one output line and never ends on bad input.
class McpServer {
public:
    explicit McpServer(ProviderCalls& provider) : provider_(provider) {}

    /// The response line to one input line (without newlines), or nothing when the line holds only
    /// notifications, responses or white space.
    std::optional<std::string> handleLine(std::string_view line);
    /// The response to a line longer than the server accepts.
    std::string tooLongResponse(std::size_t maxLineBytes) const;

    /// Lines longer than this are refused without being held in memory.
    static constexpr std::size_t maxLineBytes = 8 * 1024 * 1024;
    /// Arrays and objects nested deeper than this are refused.
    static constexpr std::size_t maxNestingDepth = 64;
    /// A batch of more messages than this is refused whole.
    static constexpr std::size_t maxBatchMessages = 16;

private:
    std::optional<nlohmann::json> handleMessage(const nlohmann::json& message, bool inBatch);
    nlohmann::json handleRequest(const nlohmann::json& id, const std::string& method, const nlohmann::json& params,
                                 bool inBatch);
    nlohmann::json initialize(const nlohmann::json& id, const nlohmann::json& params, bool inBatch);
    nlohmann::json callTool(const nlohmann::json& id, const nlohmann::json& params);

    ProviderCalls& provider_;
    bool initialized_ = false;
};

}  // namespace corvane::client::mcp

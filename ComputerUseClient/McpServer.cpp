#include "ComputerUseClient/McpServer.hpp"

#include "ComputerUseClient/McpFraming.hpp"
#include "ComputerUseClient/McpTools.hpp"

namespace corvane::client::mcp {
namespace {

using json = nlohmann::json;

const char* serverVersion = "1.0.0";

// Null and fractions are refused, and so is 1.0, because the parser stores it as a floating-point
// number.
bool isValidId(const json& id) { return id.is_string() || id.is_number_integer(); }

bool isBlank(std::string_view line) {
    return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

// initialize falls back on the first entry, so a newly supported version belongs at the front.
const std::vector<std::string>& supportedProtocolVersions() {
    static const std::vector<std::string> versions = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
    return versions;
}

std::optional<std::string> McpServer::handleLine(std::string_view line) {
    if (isBlank(line)) return std::nullopt;
    if (nestsDeeperThan(line, maxNestingDepth)) {
        return encodeMessage(errorResponse(nullptr, rpc::invalidRequest,
                                           "Invalid Request: nested deeper than " + std::to_string(maxNestingDepth) +
                                               " levels"));
    }
    json message;
    try {
        message = json::parse(line);
    } catch (const json::exception&) {
        return encodeMessage(errorResponse(nullptr, rpc::parseError, "Parse error: the line is not valid JSON"));
    }
    if (!message.is_array()) {
        auto response = handleMessage(message, false);
        if (!response) return std::nullopt;
        return encodeMessage(*response);
    }
    if (message.empty()) {
        return encodeMessage(errorResponse(nullptr, rpc::invalidRequest, "Invalid Request: the batch is empty"));
    }
    // The answers of a batch go out together, as one array: a batch of thousands of observations would build
    // gigabytes before the first byte is written. Refused whole, so that none of it runs.
    if (message.size() > maxBatchMessages) {
        return encodeMessage(errorResponse(nullptr, rpc::invalidRequest,
                                           "Invalid Request: a batch may hold at most " +
                                               std::to_string(maxBatchMessages) + " messages; send more batches"));
    }
    json responses = json::array();
    for (const auto& element : message) {
        if (auto response = handleMessage(element, true)) responses.push_back(std::move(*response));
    }
    if (responses.empty()) return std::nullopt;
    return encodeMessage(responses);
}

std::string McpServer::tooLongResponse(std::size_t limit) const {
    return encodeMessage(errorResponse(nullptr, rpc::invalidRequest,
                                       "Invalid Request: the message is longer than " + std::to_string(limit) +
                                           " bytes and was dropped"));
}

std::optional<json> McpServer::handleMessage(const json& message, bool inBatch) {
    if (!message.is_object()) {
        return errorResponse(nullptr, rpc::invalidRequest, "Invalid Request: a message must be a JSON object");
    }
    const auto id = message.find("id");
    if (id != message.end() && !isValidId(*id)) {
        return errorResponse(nullptr, rpc::invalidRequest, "Invalid Request: id must be a string or an integer");
    }
    // Errors from here on carry the id of the request, so that the client can match them; null
    // stands in when there is none.
    const json replyId = id != message.end() ? *id : json(nullptr);
    // A missing jsonrpc reads as null and the number 2.0 stays a number, so both differ from the
    // text and are refused.
    if (message.value("jsonrpc", json()) != "2.0") {
        return errorResponse(replyId, rpc::invalidRequest, "Invalid Request: jsonrpc must be \"2.0\"");
    }
    const auto method = message.find("method");
    if (method == message.end()) {
        // A response: the server sends no requests, so there is nothing it could answer.
        if (message.contains("result") || message.contains("error")) return std::nullopt;
        return errorResponse(replyId, rpc::invalidRequest, "Invalid Request: method is missing");
    }
    if (!method->is_string()) return errorResponse(replyId, rpc::invalidRequest, "Invalid Request: method must be a text");
    // Missing params count as an empty object, while an explicit null or an array fails the object
    // check below.
    const json params = message.value("params", json::object());
    // Notifications get no answer. The session already counts as initialized once initialize was answered, so
    // "notifications/initialized" changes nothing, and the server has no work to cancel or progress to report.
    if (id == message.end()) return std::nullopt;
    if (!params.is_object()) return errorResponse(replyId, rpc::invalidParams, "Invalid params: params must be an object");
    // Turns an exception from a handler into a reply, so one failing request does not end the
    // session. ProviderUnavailable does not get this far: callTool answers it as a tool error.
    try {
        return handleRequest(replyId, method->get<std::string>(), params, inBatch);
    } catch (const std::exception& error) {
        return errorResponse(replyId, rpc::internalError, std::string("Internal error: ") + error.what());
    }
}

json McpServer::handleRequest(const json& id, const std::string& method, const json& params, bool inBatch) {
    if (method == "initialize") return initialize(id, params, inBatch);
    if (method == "ping") return resultResponse(id, json::object());
    // Requests above this gate work before the session is initialized; those below it do not.
    if (!initialized_) {
        return errorResponse(id, rpc::invalidRequest,
                             "Invalid Request: the session is not initialized; send initialize first");
    }
    if (method == "tools/list") {
        // The whole table goes out as one page and no cursor is ever handed to the client, so one
        // that it sends cannot be ours.
        if (params.contains("cursor")) return errorResponse(id, rpc::invalidParams, "Invalid params: unknown cursor");
        json tools = json::array();
        for (const auto& tool : toolTable()) tools.push_back(toolDefinition(tool));
        return resultResponse(id, {{"tools", std::move(tools)}});
    }
    if (method == "tools/call") return callTool(id, params);
    return errorResponse(id, rpc::methodNotFound, "Method not found: " + method);
}

json McpServer::initialize(const json& id, const json& params, bool inBatch) {
    if (inBatch) return errorResponse(id, rpc::invalidRequest, "Invalid Request: initialize cannot be part of a batch");
    if (initialized_) return errorResponse(id, rpc::invalidRequest, "Invalid Request: the session is already initialized");
    const auto requested = params.find("protocolVersion");
    if (requested == params.end() || !requested->is_string()) {
        return errorResponse(id, rpc::invalidParams, "Invalid params: protocolVersion must be a text");
    }
    // The client's version when the server speaks it, else the newest the server speaks; the client then
    // decides whether it can go on.
    std::string version = supportedProtocolVersions().front();
    for (const auto& supported : supportedProtocolVersions()) {
        if (*requested == supported) version = supported;
    }
    initialized_ = true;
    return resultResponse(id, {
                                  {"protocolVersion", version},
                                  {"capabilities", {{"tools", {{"listChanged", false}}}}},
                                  {"serverInfo",
                                   {{"name", "corvane-computer-use"},
                                    {"title", "Corvane computer use"},
                                    {"version", serverVersion}}},
                                  {"instructions", serverInstructions()},
                              });
}

json McpServer::callTool(const json& id, const json& params) {
    const auto name = params.find("name");
    if (name == params.end() || !name->is_string()) {
        return errorResponse(id, rpc::invalidParams, "Invalid params: name must be a text");
    }
    const ToolSpec* tool = findTool(name->get<std::string>());
    if (!tool) return errorResponse(id, rpc::invalidParams, "Unknown tool: " + name->get<std::string>());
    // Missing arguments are passed as null, which checkArguments takes as none given.
    const CheckedArguments arguments = checkArguments(*tool, params.value("arguments", json()));
    // A tool error rather than a protocol error: it reaches the caller as the tool's own answer,
    // with text that says what to correct.
    if (arguments.problem) return resultResponse(id, toolError(*arguments.problem));
    try {
        return resultResponse(id, toolResult(*tool, provider_.call(tool->method, arguments.params)));
    } catch (const ProviderUnavailable& error) {
        return resultResponse(id, toolError(error.what()));
    }
}

}  // namespace corvane::client::mcp

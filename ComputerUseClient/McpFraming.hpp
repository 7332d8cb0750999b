#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::client::mcp {

/// The JSON-RPC 2.0 error codes the server answers with.
namespace rpc {
constexpr int parseError = -32700;
constexpr int invalidRequest = -32600;
constexpr int methodNotFound = -32601;
constexpr int invalidParams = -32602;
constexpr int internalError = -32603;
}  // namespace rpc

/// A response carrying `result` for the request `id`.
nlohmann::json resultResponse(const nlohmann::json& id, nlohmann::json result);
/// A response carrying the error object {code, message} for `id` (null when the id could not be read).
nlohmann::json errorResponse(const nlohmann::json& id, int code, const std::string& message);

/// Writes a message as one line without its newline. Never throws: text that is not UTF-8 is replaced.
std::string encodeMessage(const nlohmann::json& message);

/// True when `text` nests arrays and objects deeper than `maxDepth` (brackets inside strings do not count).
/// Checked before parsing, so that no later recursive walk of a decoded value can exhaust the stack.
bool nestsDeeperThan(std::string_view text, std::size_t maxDepth);

/// One line of input: its text without the newline, or the fact that it was longer than the bound (its bytes
/// were dropped as they arrived).
struct InputLine {
    std::string text;
    bool tooLong = false;
};

/// Splits a byte stream into newline-delimited lines while holding at most `maxLineBytes` of any one line, so a
/// sender that never ends a line cannot make the server grow without bound.
class LineSplitter {
public:
    explicit LineSplitter(std::size_t maxLineBytes) : maxLineBytes_(maxLineBytes) {}

    void feed(std::string_view bytes);
    /// End of input: a last line without its newline still counts.
    void finish();
    /// The next complete line, in order.
    std::optional<InputLine> next();

private:
    void complete();

    std::size_t maxLineBytes_;
    std::string current_;
    bool discarding_ = false;
    std::deque<InputLine> ready_;
};

}  // namespace corvane::client::mcp

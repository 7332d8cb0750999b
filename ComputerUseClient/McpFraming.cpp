#include "ComputerUseClient/McpFraming.hpp"

#include <optional>

#include "ComputerUseMacOSCore/protocol/CompactJSONWriter.hpp"

namespace corvane::client::mcp {

nlohmann::json resultResponse(const nlohmann::json& id, nlohmann::json result) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

nlohmann::json errorResponse(const nlohmann::json& id, int code, const std::string& message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

std::string encodeMessage(const nlohmann::json& message) {
    // The compact writer copies long texts in runs (a tree text, a screenshot's Base64) where the library's dump
    // escapes byte by byte; only a message it cannot write as it stands (text that is not UTF-8) goes the slow
    // way, which replaces what is broken.
    if (std::optional<std::string> written = writeCompactJSON(message)) return std::move(*written);
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool nestsDeeperThan(std::string_view text, std::size_t maxDepth) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                // Skips the escaped character, so the quote in "\"[" does not end the string and
                // the bracket is not counted.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Exactly maxDepth levels are allowed: with 2, [[1]] passes and [[[1]]] does not.
            if (++depth > maxDepth) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth is unsigned, so a stray closing bracket must not take it below zero.
            --depth;
        }
    }
    return false;
}

void LineSplitter::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t newline = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, newline);
        if (!discarding_) {
            if (current_.size() + piece.size() > maxLineBytes_) {
                discarding_ = true;
                // The swap gives the memory back, which clear() need not do.
                std::string().swap(current_);
            } else {
                current_.append(piece);
            }
        }
        if (newline == std::string_view::npos) return;
        complete();
        bytes.remove_prefix(newline + 1);
    }
}

void LineSplitter::finish() {
    if (discarding_ || !current_.empty()) complete();
}

std::optional<InputLine> LineSplitter::next() {
    if (ready_.empty()) return std::nullopt;
    InputLine line = std::move(ready_.front());
    ready_.pop_front();
    return line;
}

void LineSplitter::complete() {
    if (discarding_) {
        ready_.push_back(InputLine{{}, true});
    } else {
        // Drops one carriage return, so lines ending in CRLF read the same.
        if (!current_.empty() && current_.back() == '\r') current_.pop_back();
        ready_.push_back(InputLine{std::move(current_), false});
    }
    current_.clear();
    discarding_ = false;
}

}  // namespace corvane::client::mcp

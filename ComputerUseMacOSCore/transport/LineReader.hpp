#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace corvane {

/// Splits a byte stream into lines, reading it in blocks. A line ends at a newline byte (not part of the
/// line); bytes left at end of stream form a last line. A read error ends the stream and discards what was
/// buffered, and a line that is not valid UTF-8 ends it too. Lines have no length limit and keep any carriage
/// return; an empty line is returned as empty text. Once the stream has ended, every call returns nothing.
class LineReader {
public:
    /// Reads at most `capacity` bytes into `buffer`, like read(2): a positive count, 0 at end of stream,
    /// negative on error.
    using Read = std::function<ssize_t(char* buffer, std::size_t capacity)>;

    explicit LineReader(Read read);

    std::optional<std::string> readLine();

    /// Bounds the pending line: once more than `bytes` have arrived without a newline, the stream ends (as if
    /// at a read error) and `exceededLineLimit` turns true. 0 lifts the bound; it holds for the lines read
    /// after the call.
    void setLineLimit(std::size_t bytes) { lineLimit_ = bytes; }
    bool exceededLineLimit() const { return exceededLineLimit_; }

    /// Whether the line returned last came with company: it was complete in the buffer before the call, or
    /// more bytes follow it, or it ended the stream. A line that arrived on its own (one request, one answer)
    /// did not.
    bool lastLineWasPipelined() const { return lastLineWasPipelined_; }

private:
    std::optional<std::string> takeLine(std::size_t length, std::size_t separatorLength);

    Read read_;
    std::vector<char> storage_;
    std::size_t begin_ = 0;    // first byte of the pending line
    std::size_t end_ = 0;      // one past the last byte read
    std::size_t scanned_ = 0;  // bytes from begin_ known to hold no newline
    bool ended_ = false;
    std::size_t lineLimit_ = 0;  // 0: none
    bool exceededLineLimit_ = false;
    bool lastLineWasPipelined_ = false;
};

/// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool isValidUTF8(std::string_view bytes);

}  // namespace corvane

/*
 * Cuts a byte stream into lines held in one growing buffer. readLine searches the bytes between
 * begin_ and end_ for a newline, reads another block when there is none, and passes a complete
 * line to takeLine, which copies it out, advances begin_ and checks its UTF-8. ended_ is never
 * cleared, so once it is set no further read is made.
 */
#include "ComputerUseMacOSCore/transport/LineReader.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include <unicode/utf8.h>

namespace corvane {
namespace {

constexpr std::size_t initialCapacity = 16 * 1024;
constexpr std::size_t minimumRead = 4 * 1024;

}  // namespace

bool isValidUTF8(std::string_view bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    if (static_cast<std::size_t>(length) != bytes.size()) {
        // Longer than ICU's index type: validate in pieces cut at code-point boundaries.
        std::size_t offset = 0;
        while (offset < bytes.size()) {
            // A piece is at most 1 GiB, which fits int32_t, so the nested call does not split
            // again.
            std::size_t cut = std::min(bytes.size(), offset + (std::size_t{1} << 30));
            while (cut < bytes.size() && cut > offset && U8_IS_TRAIL(data[cut])) --cut;
            if (!isValidUTF8(bytes.substr(offset, cut - offset))) return false;
            offset = cut;
        }
        return true;
    }
    int32_t i = 0;
    while (i < length) {
        if (data[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(data, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

LineReader::LineReader(Read read) : read_(std::move(read)), storage_(initialCapacity) {}

std::optional<std::string> LineReader::takeLine(std::size_t length, std::size_t separatorLength) {
    std::string line(storage_.data() + begin_, length);
    begin_ += length + separatorLength;
    // scanned_ counts from begin_, which has just moved.
    scanned_ = 0;
    if (!isValidUTF8(line)) {
        ended_ = true;
        return std::nullopt;
    }
    return line;
}

std::optional<std::string> LineReader::readLine() {
    bool didRead = false;
    while (true) {
        if (ended_) return std::nullopt;
        const char* pending = storage_.data() + begin_;
        const std::size_t available = end_ - begin_;
        // Starts after the bytes already searched: if 5000 bytes held no newline and 100 more
        // arrive, only those 100 are examined.
        if (const void* newline = std::memchr(pending + scanned_, '\n', available - scanned_)) {
            std::optional<std::string> line =
                takeLine(static_cast<std::size_t>(static_cast<const char*>(newline) - pending), 1);
            lastLineWasPipelined_ = !didRead || begin_ < end_;
            return line;
        }
        scanned_ = available;
        // With a limit of 10, 10 pending bytes still allow another read and 11 end the stream. A
        // line whose newline is already buffered is returned above, whatever its length.
        if (lineLimit_ != 0 && available > lineLimit_) {
            ended_ = true;
            exceededLineLimit_ = true;
            return std::nullopt;
        }

        // Moves the pending bytes to the front before growing. With 16384 bytes of storage, end_
        // at 13000 and begin_ at 12000, the move frees 15384 bytes and no resize is needed.
        if (storage_.size() - end_ < minimumRead) {
            if (begin_ > 0) {
                std::memmove(storage_.data(), storage_.data() + begin_, available);
                begin_ = 0;
                end_ = available;
            }
            if (storage_.size() - end_ < minimumRead) storage_.resize(storage_.size() * 2);
        }
        const ssize_t count = read_(storage_.data() + end_, storage_.size() - end_);
        didRead = true;
        if (count > 0) {
            end_ += static_cast<std::size_t>(count);
            continue;
        }
        // End of stream or a read error: either way nothing more is read. Only end of stream keeps the
        // buffered bytes, as the last line.
        ended_ = true;
        // With nothing pending there is no last line, so a stream ending in a newline yields no
        // extra empty one.
        if (count < 0 || available == 0) return std::nullopt;
        lastLineWasPipelined_ = true;
        return takeLine(available, 0);
    }
}

}  // namespace corvane

/*
 * Feeds the line reader from scripted reads and checks which lines come out, so that the placement
 * of chunk borders, errors and end of stream is fully under the test's control. The helper plays a
 * list of chunks, one per read, and collects lines until the reader yields none. The last test
 * builds its own reader because it also sets a line limit and asks after each line whether it
 * arrived together with others.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ComputerUseMacOSCore/transport/LineReader.hpp"

namespace corvane {
namespace {

// Compared by content, so a chunk with exactly this text always means a failed read and can't
// serve as data.
constexpr const char* readError = "<error>";

/// Every line a reader yields over the given reads, each read returning one chunk (or failing).
std::vector<std::string> linesOf(const std::vector<std::string>& chunks) {
    std::size_t next = 0;
    // Follows the convention of read(2): a positive byte count, 0 at the end of the stream, -1 on
    // failure. A chunk is delivered whole, so it must fit the capacity the reader offers.
    LineReader reader([&](char* buffer, std::size_t capacity) -> ssize_t {
        if (next == chunks.size()) return 0;
        const std::string& chunk = chunks[next++];
        // The index has already moved on, so a reader that tried again after the error would
        // receive the next chunk. The case with "c\n" after the error relies on this to show that
        // the failure is final.
        if (chunk == readError) return -1;
        EXPECT_LE(chunk.size(), capacity);
        std::memcpy(buffer, chunk.data(), chunk.size());
        return static_cast<ssize_t>(chunk.size());
    });
    std::vector<std::string> lines;
    while (auto line = reader.readLine()) lines.push_back(*line);
    EXPECT_FALSE(reader.readLine()) << "an ended stream stays ended";
    return lines;
}

TEST(LineReader, SplitsFramesTheWayTheProtocolDoes) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        Lines lines;
    };
    // For "ab", "c\nd", "e\n" the first newline completes "abc", the left-over "d" waits for the
    // next read, and "de" follows. An invalid line takes everything behind it along: in
    // "ok\n\xff\nlater\n" the valid "later" is never yielded.
    const Case cases[] = {
        {"two lines in one read", {"a\nb\n"}, {"a", "b"}},
        {"last line without newline", {"a\nb"}, {"a", "b"}},
        {"line split across reads", {"ab", "c\nd", "e\n"}, {"abc", "de"}},
        {"newline alone in a read", {"abc", "\n"}, {"abc"}},
        {"empty lines kept", {"\n\nx\n"}, {"", "", "x"}},
        {"carriage return kept", {"a\r\n"}, {"a\r"}},
        {"nothing at all", {}, {}},
        {"read error discards the partial line", {"a\nb", readError, "c\n"}, {"a"}},
        {"read error right after a line", {"a\n", readError}, {"a"}},
        {"invalid UTF-8 ends the stream", {"ok\n\xff\nlater\n"}, {"ok"}},
        {"invalid UTF-8 in the last line", {"ok\n\xc3"}, {"ok"}},
        {"overlong encoding", {"\xc0\x80\nx\n"}, {}},
        {"encoded surrogate", {"\xed\xa0\x80\nx\n"}, {}},
        {"beyond U+10FFFF", {"\xf4\x90\x80\x80\nx\n"}, {}},
        {"multi-byte characters split across reads", {"caf\xc3", "\xa9 \xf0\x9f", "\x98\x80\n"},
         {"caf\xc3\xa9 \xf0\x9f\x98\x80"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(linesOf(c.chunks), c.lines);
    }
}

TEST(LineReader, LinesLongerThanItsBufferArriveWhole) {
    const std::string longLine(100'000, 'x');
    std::vector<std::string> chunks;
    // Gives 33 chunks of 3000 bytes and a last one of 1000, none with a newline, so the reader has
    // to keep all 100,000 bytes before it can yield the line.
    for (std::size_t offset = 0; offset < longLine.size(); offset += 3000) chunks.push_back(longLine.substr(offset, 3000));
    chunks.push_back("\nshort\n");
    EXPECT_EQ(linesOf(chunks), (std::vector<std::string>{longLine, "short"}));
}

TEST(LineReader, BoundsThePendingLineAndTellsLinesThatCameWithOthers) {
    // "third" begins in a read shared with two other lines but gets its newline from a read of its
    // own, and so is expected not to count as pipelined. "first" and "second" are complete within
    // the shared read and do count.
    std::vector<std::string> chunks = {"alone\n", "first\nsecond\nthird", "\n", std::string(40, 'x'), "\n"};
    std::size_t next = 0;
    LineReader reader([&](char* buffer, std::size_t) -> ssize_t {
        if (next == chunks.size()) return 0;
        std::memcpy(buffer, chunks[next].data(), chunks[next].size());
        return static_cast<ssize_t>(chunks[next++].size());
    });
    // The shared read is 18 bytes long and stays below this limit; only the 40-byte chunk goes
    // past it.
    reader.setLineLimit(30);
    struct Expected {
        const char* line;
        bool pipelined;
    };
    for (const Expected& expected : {Expected{"alone", false}, Expected{"first", true}, Expected{"second", true},
                                     Expected{"third", false}}) {
        SCOPED_TRACE(expected.line);
        EXPECT_EQ(reader.readLine(), expected.line);
        EXPECT_EQ(reader.lastLineWasPipelined(), expected.pipelined);
    }
    // The next chunk holds the missing newline, so an empty result means the reader gave up at the
    // limit and did not wait for the line to end.
    EXPECT_FALSE(reader.readLine()) << "40 bytes without a newline, past the limit of 30";
    EXPECT_TRUE(reader.exceededLineLimit());
}

}  // namespace
}  // namespace corvane

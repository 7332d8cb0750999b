#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ComputerUseClient/ClientRecord.hpp"

namespace corvane::client {
namespace {

// What `computer-use record` cannot use is refused before any provider is asked or started.
TEST(ClientRecord, CommandLinesItCannotUseAreRefusedWithUsageStatus) {
    const std::vector<std::vector<std::string>> refused = {
        {"--out", "scene.json"},                                         // no application
        {"--app", "", "--out", "scene.json"},                            // an empty one
        {"--app", "Notes"},                                              // no scene to write
        {"--app", "Notes", "--out", "s.json", "--window-id", "three"},  // not a number
        {"--app", "Notes", "--out", "s.json", "--socket", "/tmp/x.sock"},  // a socket without its token
        {"--app", "Notes", "--out", "s.json", "--no-screenshot=yes"},
        {"--app", "Notes", "--out", "s.json", "--frobnicate"},
        {"--app", "Notes", "--out", "s.json", "--actions"},  // a session without its requests
    };
    for (const auto& arguments : refused) {
        std::string line;
        for (const auto& word : arguments) line += word + " ";
        SCOPED_TRACE(line);
        EXPECT_EQ(runRecord(arguments), 2);
    }
    EXPECT_EQ(runRecord({"--app", "Notes", "--out", "s.json", "--socket", "/nonexistent/provider.sock", "--token-file",
                         "/nonexistent/token"}),
              3);
}

TEST(ClientRecord, FilesBesideTheSceneTakeItsName) {
    EXPECT_EQ(recordingFiles("out/notes.json").image, "out/notes.png");
    EXPECT_EQ(recordingFiles("out/notes.json").treeText, "out/notes.tree.txt");
    EXPECT_EQ(recordingFiles("out.d/notes").image, "out.d/notes.png");
    EXPECT_EQ(recordingFiles("dir.json/.json").image, "dir.json/.json.png");
}

}  // namespace
}  // namespace corvane::client

/*
 * Runs the real executable in its two status modes, printing and writing to a file, and checks
 * output, exit status and the files left behind. A scene file, named in an environment variable,
 * tells the child process how its simulated permissions answer, so a grant can be placed on an
 * exact probe. The modes share their answer but not the line end: standard output gets a newline,
 * the file does not. Exit status 1 stands for a failed write and 2 for an unusable scene.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/RunProcess.hpp"

namespace corvane {
namespace {

using testing::runProcess;
using testing::TemporaryDirectory;

// Both arguments are pasted in as raw JSON, so a string must bring its own quotes, while an object
// such as {"grantedAfterProbes": 15} goes in as it is.
std::string scene(const std::string& accessibility, const std::string& screenRecording) {
    return R"({"permissions": {"accessibility": )" + accessibility + R"(, "screenRecording": )" + screenRecording +
           "}}";
}

std::string status(const char* accessibility, const char* screenshots) {
    return std::string("{\"accessibility\":\"") + accessibility + "\",\"screenshots\":\"" + screenshots + "\"}";
}

// A file that cannot be opened reads as an empty string, which no expected status equals.
std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<std::string> entries(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PermissionStatusMode, PrintsTheSettledStateOfBothPermissions) {
    // Accessibility is probed for 1500 ms and screen recording for 2000 ms, every 100 ms: 16 and 21 probes.
    struct Case {
        const char* name;
        std::string scene;
        std::string expected;
    };
    // The first probe runs before any wait, so 1500 / 100 gives 15 waits and 16 probes: 15
    // refusals still leave the last one to grant, 16 do not. Screen recording has 2000 / 100 + 1 =
    // 21 probes, with the same edge between 20 and 21.
    const std::vector<Case> cases = {
        {"both granted", scene(R"("granted")", R"("granted")"), status("granted", "granted")},
        {"screen recording denied", scene(R"("granted")", R"("denied")"), status("granted", "not-granted")},
        {"both denied", scene(R"("denied")", R"("denied")"), status("not-granted", "not-granted")},
        {"accessibility on the last probe", scene(R"({"grantedAfterProbes": 15})", R"("granted")"),
         status("granted", "granted")},
        {"accessibility one probe too late", scene(R"({"grantedAfterProbes": 16})", R"("granted")"),
         status("not-granted", "granted")},
        {"screen recording on the last probe", scene(R"("granted")", R"({"grantedAfterProbes": 20})"),
         status("granted", "granted")},
        {"screen recording one probe too late", scene(R"("granted")", R"({"grantedAfterProbes": 21})"),
         status("granted", "not-granted")},
    };
    TemporaryDirectory directory;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // One directory serves the whole table, so from the second row on the file mode must also
        // replace the previous row's answer.
        const std::string scenePath = directory.write("scene.json", row.scene);
        auto printed = runProcess(CORVANE_EXECUTABLE, {"--permission-status"}, {"CORVANE_COMPUTER_USE_SCENE=" + scenePath});
        EXPECT_EQ(printed.standardOutput, row.expected + "\n");
        EXPECT_EQ(printed.standardError, "");
        EXPECT_EQ(printed.exitStatus, 0);

        const std::string target = directory.path() + "/status.json";
        auto written = runProcess(CORVANE_EXECUTABLE, {"--permission-status-file", target},
                                  {"CORVANE_COMPUTER_USE_SCENE=" + scenePath});
        EXPECT_EQ(readFile(target), row.expected);
        EXPECT_EQ(written.standardOutput, "");
        EXPECT_EQ(written.standardError, "");
        EXPECT_EQ(written.exitStatus, 0);
        // A temporary file left over from writing would show up here.
        EXPECT_EQ(entries(directory.path()), (std::vector<std::string>{"scene.json", "status.json"}));
    }
}

TEST(PermissionStatusMode, FileModeReplacesAndWritesRelativePaths) {
    TemporaryDirectory directory;
    // The old content is longer than the answer, so writing over it without replacing it would
    // leave trailing bytes.
    directory.write("status.json", std::string(4096, 'o'));
    // The relative name is resolved against the working directory passed last. No scene is given,
    // and both permissions are then expected as granted.
    auto result = runProcess(CORVANE_EXECUTABLE, {"--permission-status-file", "status.json"}, {}, directory.path());
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(readFile(directory.path() + "/status.json"), status("granted", "granted"));
    EXPECT_EQ(entries(directory.path()), (std::vector<std::string>{"status.json"}));
}

TEST(PermissionStatusMode, WriteFailuresExitOneAndLeaveNothingBehind) {
    TemporaryDirectory directory;
    const std::string prefix = "failed to write permission status: ";

    auto missingDirectory =
        runProcess(CORVANE_EXECUTABLE, {"--permission-status-file", directory.path() + "/absent/status.json"});
    EXPECT_EQ(missingDirectory.exitStatus, 1);
    // With position 0, rfind can match at the start alone, which makes it a starts-with test.
    EXPECT_EQ(missingDirectory.standardError.rfind(prefix, 0), 0u) << missingDirectory.standardError;
    EXPECT_EQ(missingDirectory.standardError.back(), '\n');
    EXPECT_EQ(missingDirectory.standardOutput, "");

    // The target is a directory: the temporary file is written, the rename fails, and it is removed again.
    std::filesystem::create_directory(directory.path() + "/taken");
    auto overDirectory = runProcess(CORVANE_EXECUTABLE, {"--permission-status-file", directory.path() + "/taken"});
    EXPECT_EQ(overDirectory.exitStatus, 1);
    EXPECT_EQ(overDirectory.standardError.rfind(prefix, 0), 0u) << overDirectory.standardError;
    EXPECT_EQ(entries(directory.path()), (std::vector<std::string>{"taken"}));
}

TEST(PermissionStatusMode, ABadSceneStopsTheModeWithStatusTwo) {
    TemporaryDirectory directory;
    const std::string scenePath = directory.write("scene.json", R"({"permissions": {"accessibility": "maybe"}})");
    const std::string target = directory.path() + "/status.json";
    // Both modes must name the scene path in a single line on standard error, and the file mode
    // must not create its target.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--permission-status"}, std::vector<std::string>{"--permission-status-file", target}}) {
        auto result = runProcess(CORVANE_EXECUTABLE, arguments, {"CORVANE_COMPUTER_USE_SCENE=" + scenePath});
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_EQ(result.standardError.rfind("corvane-computer-use-macos: " + scenePath + ": ", 0), 0u)
            << result.standardError;
        EXPECT_EQ(std::count(result.standardError.begin(), result.standardError.end(), '\n'), 1);
        EXPECT_EQ(result.standardOutput, "");
    }
    EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace corvane

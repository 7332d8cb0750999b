#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ComputerUseMacOS/observation/SnapshotCache.hpp"
#include "ComputerUseMacOS/observation/WindowTarget.hpp"
#include "support/RequestParams.hpp"

namespace corvane {
namespace {

Params params(const nlohmann::json& object) { return requestParams(object); }

// Joins code and message so that one comparison covers both; "none" means that nothing was thrown.
std::string errorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const ProviderError& error) {
        return error.code() + ": " + error.message();
    }
    return "none";
}

TEST(WindowTarget, ReadsEveryKeyOnce) {
    const WindowTarget target = WindowTarget::parse(params({{"app", " Notes "},
                                                            {"windowId", 7},
                                                            {"windowIndex", 2},
                                                            {"restoreWindow", true},
                                                            {"noScreenshot", true},
                                                            {"rootElementIndex", 4},
                                                            {"worktree", "w"}}));
    EXPECT_EQ(target.query, " Notes ");  // resolving the application trims it, not the reader
    EXPECT_EQ(target.windowId, 7u);
    EXPECT_EQ(target.windowIndex, 2);
    EXPECT_TRUE(target.restoreWindow);
    EXPECT_FALSE(target.includeScreenshot);
    EXPECT_EQ(target.subtreeRoot(), 4);
    EXPECT_EQ(target.snapshotNamespace, "worktree:w");

    // Only the screenshot flag, which cannot send anything elsewhere, reads another JSON type as false; a
    // foreground flag or a root index of the wrong type is refused, the root index in an observation's order.
    const WindowTarget plain =
        WindowTarget::parse(params({{"app", "Notes"}, {"noScreenshot", 1}, {"rootElementIndex", "3"}}));
    EXPECT_FALSE(plain.restoreWindow);
    EXPECT_TRUE(plain.includeScreenshot);
    EXPECT_EQ(errorOf([&] { plain.subtreeRoot(); }), "invalid_argument: rootElementIndex must be a number");
    EXPECT_EQ(plain.windowId, std::nullopt);
    EXPECT_EQ(plain.snapshotNamespace, "default");
    EXPECT_EQ(errorOf([&] { WindowTarget::parse(params({{"app", "Notes"}, {"restoreWindow", "yes"}})); }),
              "invalid_argument: restoreWindow must be true or false");
    EXPECT_EQ(errorOf([&] { WindowTarget::parse(params({{"app", "Notes"}, {"windowIndex", 1.5}})); }),
              "invalid_argument: windowIndex must be a whole number");
}

TEST(WindowTarget, ErrorsComeInTheOrderOfAnObservation) {
    struct Row {
        nlohmann::json request;
        const char* parseError;
    };
    // Rows with two faults fix the order of the checks: a missing app comes before a bad windowId,
    // and windowId before windowIndex. The last row parses without error although its root index
    // is out of range.
    const std::vector<Row> rows = {
        {{{"windowId", -1}}, "invalid_argument: missing app"},
        {{{"app", ""}}, "invalid_argument: missing app"},
        {{{"app", "Notes"}, {"windowId", -1}, {"windowIndex", -1}}, "invalid_argument: windowId is out of range"},
        {{{"app", "Notes"}, {"windowIndex", 1e300}}, "invalid_argument: windowIndex is out of range"},
        {{{"app", "Notes"}, {"rootElementIndex", 1e300}}, "none"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request.dump());
        EXPECT_EQ(errorOf([&] { WindowTarget::parse(params(row.request)); }), row.parseError);
    }
    // An out-of-range root index is reported when the subtree is asked for, after the application resolved.
    const WindowTarget target = WindowTarget::parse(params({{"app", "Notes"}, {"rootElementIndex", 1e300}}));
    EXPECT_EQ(errorOf([&] { target.subtreeRoot(); }), "invalid_argument: rootElementIndex is out of range");
}

TEST(SnapshotCache, PreviousSnapshotIsTheNamespacesWindowOfThatProcess) {
    SnapshotCache cache;
    Snapshot snapshot;
    snapshot.id = "S";
    snapshot.app = AppDescriptor{"Notes", "com.example.Notes", 321, {}};
    snapshot.windowId = 4711;
    snapshot.screenshot = ScreenshotPayload{"aW1hZ2U=", 1, 1, 1.0};
    snapshot.screenshotStatus = ScreenshotStatus::captured();
    snapshot.screenshotEngine = "cgWindowList";
    // Kept so that the lookup below can be compared with it.
    const auto stored = cache.remember("Notes", snapshot.app, snapshot, "session:a", std::nullopt, 0);

    // The cache keeps no image, whatever it is given.
    EXPECT_FALSE(stored->screenshot);
    EXPECT_EQ(stored->screenshotStatus, ScreenshotStatus::skipped());
    EXPECT_FALSE(stored->screenshotEngine);
    // The image is removed from the cache's own copy, so the caller can still return it to the
    // client.
    EXPECT_TRUE(snapshot.screenshot);

    // Comparing shared pointers compares addresses, so this has to be the stored object itself and
    // not an equal copy. Each of the next three lines changes one of the three values, and each
    // must find nothing.
    EXPECT_EQ(cache.previous("session:a", 4711, 321), stored);
    EXPECT_FALSE(cache.previous("session:a", 4711, 322));  // another process now owns that number
    EXPECT_FALSE(cache.previous("session:a", 4712, 321));
    EXPECT_FALSE(cache.previous("default", 4711, 321));
}

}  // namespace
}  // namespace corvane

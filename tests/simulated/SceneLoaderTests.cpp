/*
 * Feeds scene text to the simulated desktop's loader and checks both ways it can end: a SceneError
 * whose message starts with the scene's name and the place of the problem, or a desktop that
 * answers queries. Bad scenes go through loadError, which turns the exception into a string that
 * can be compared with an expected beginning. The good scenes are an extremely deep tree and the
 * embedded default scene, which are loaded and then read back through the accessibility and window
 * list calls. The default scene is also compared with its copy in the source tree.
 */
#include <gtest/gtest.h>

#include <string>

#include "ComputerUseMacOS/platform/simulated/SceneError.hpp"
#include "tests/simulated/SimulatedTestSupport.hpp"

namespace corvane {
namespace {

// Turns the outcome of a load into text, so that one comparison covers both endings. A scene that
// loads by mistake gives "(loaded)", which matches none of the expected messages and therefore
// fails with a readable reason. An exception other than SceneError is not caught here and fails
// the calling test.
std::string loadError(const std::string& text) {
    try {
        // The returned desktop is dropped at once, since the callers want the error text and not
        // the scene.
        SimulatedDesktop::fromSceneText(text, "scene.json");
    } catch (const SceneError& error) {
        return error.what();
    }
    return "(loaded)";
}

// The expected paths count from zero: with two applications of pid 1 the second one is blamed, so
// the path is /applications/1/pid. Elements are located by index and not by id, which is why the
// child with id "a/b~c" appears as children/0. A number too large for a double, such as 1e400,
// counts as invalid JSON and does not load as infinity.
TEST(SimulatedSceneLoader, BadScenesGiveOneErrorNamingFilePathAndProblem) {
    // Pairs a scene with the beginning of its message. The expected text may stop early, as in
    // "/events/mouse/failsAfter: ", which pins the place but leaves the wording after it free.
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {R"({"applications": [)", "scene.json: invalid JSON"},
        {R"({"messagingTimeout": 1e400})", "scene.json: invalid JSON"},
        {R"([])", "scene.json: a scene is a JSON object"},
        {R"({"aplications": []})", "scene.json: /aplications: unknown key \"aplications\""},
        {R"({"applications": {}})", "scene.json: /applications: expected an array, found an object"},
        {R"({"applications": [{"name": "A"}]})", "scene.json: /applications/0: missing \"pid\""},
        {R"({"applications": [{"pid": "7"}]})", "scene.json: /applications/0/pid: expected an integer, found a string"},
        {R"({"applications": [{"pid": 1, "windows": [{"frame": [0, 0, 10]}]}]})",
         "scene.json: /applications/0/windows/0/frame: expected [x, y, width, height]"},
        {R"({"applications": [{"pid": 1, "windows": [{"children": [{"role": "AXButton", "colour": 1}]}]}]})",
         "scene.json: /applications/0/windows/0/children/0/colour: unknown key \"colour\""},
        {R"({"applications": [{"pid": 1, "windows": [{"children": ["ghost"]}]}]})",
         "scene.json: /applications/0/windows/0/children/0: no element has id \"ghost\""},
        {R"({"applications": [{"pid": 1, "focusedElement": "nope", "windows": []}]})",
         "scene.json: /applications/0/focusedElement: no element has id \"nope\""},
        {R"({"applications": [{"pid": 1}, {"pid": 1}]})", "scene.json: /applications/1/pid: duplicate pid 1"},
        {R"({"applications": [{"pid": 1, "windows": [{"id": "a"}, {"id": "a"}]}]})",
         "scene.json: /applications/0/windows/1/id: duplicate element id \"a\""},
        {R"({"applications": [{"pid": 1, "windows": [{"attributes": {"AXFoo": {"error": "sometimes"}}}]}]})",
         "scene.json: /applications/0/windows/0/attributes/AXFoo/error: unknown error \"sometimes\""},
        {R"({"timeline": [{"at": 1, "do": [{"activate": 9}]}]})", "scene.json: /timeline/0/do/0/activate: no application has pid 9"},
        {R"({"timeline": [{"at": 1, "do": [{"wiggle": 9}]}]})", "scene.json: /timeline/0/do/0: an effect needs a verb"},
        {R"({"windowList": [77]})", "scene.json: /windowList/0: no window of the scene has number 77"},
        {R"({"permissions": {"accessibility": "maybe"}})", "scene.json: /permissions/accessibility: expected \"granted\""},
        {R"({"applications": [{"pid": 1, "windows": [{"children": [{"windowNumber": 3}]}]}]})",
         "scene.json: /applications/0/windows/0/children/0/windowNumber: only a window of an application has"},
        {R"({"applications": [{"pid": 1, "windows": [{"children": [{"id": "a/b~c", "nope": 1}]}]}]})",
         "scene.json: /applications/0/windows/0/children/0/nope: unknown key"},
        {R"({"events": {"mouse": {"failsAfter": -1}}})", "scene.json: /events/mouse/failsAfter: "},
        {R"({"applications": [{"pid": 1, "windows": [{"attributes": {"AXFoo": [{"element": "w", "extra": 1}]}}]}]})",
         "scene.json: /applications/0/windows/0/attributes/AXFoo/0: expected a value"},
        {R"({"timeline": [{"at": 1, "do": [{"set": "AXChildren", "value": [{"element": "w"}]}]}]})",
         "scene.json: /timeline/0/do/0/value: an effect's value may be one {\"element\"}, not contain one"},
        {R"({"events": {"source": "sometimes"}})", "scene.json: /events/source: expected \"works\" or \"fails\""},
        {R"({"timeline": [{"after": {"action": "AXPress", "pid": 1}, "do": []}]})", "scene.json: /timeline/0/after/pid: "},
    };
    for (auto& c : cases) {
        const std::string error = loadError(c.text);
        // Searching backwards from position 0 can match at the start and nowhere else, so a result
        // of 0 means "begins with". Text found later in the message gives npos and fails, with the
        // scene and the actual message printed.
        EXPECT_EQ(error.rfind(c.expected, 0), 0u) << c.text << "\n  gave: " << error;
    }
    // Forty arrays around a single 1 are refused as an attribute value. The message has to follow
    // the nesting at least three arrays down, and the slash in the key "a/b" has to be written as
    // ~1, as JSON Pointer requires, so that it isn't taken for a path separator.
    const std::string nested = std::string(40, '[') + "1" + std::string(40, ']');
    EXPECT_EQ(loadError(R"({"applications": [{"pid": 1, "windows": [{"attributes": {"a/b": )" + nested + "}}]}]}")
                  .rfind("scene.json: /applications/0/windows/0/attributes/a~1b/0/0/0", 0),
              0u);
}

// The whole message is compared here and not just its beginning, so this wording can't change
// without the test. FAIL covers the case where no exception is thrown.
TEST(SimulatedSceneLoader, AMissingFileNamesThePath) {
    const std::string path = testing::simulatedScenePath("does-not-exist.json");
    try {
        SimulatedDesktop::fromSceneFile(path);
        FAIL() << "loaded a missing file";
    } catch (const SceneError& error) {
        EXPECT_EQ(std::string(error.what()), path + ": cannot read the scene file");
    }
}

// A loader or destructor that called itself once per level could run out of stack at this depth,
// which would end the whole test program and not just this test.
TEST(SimulatedSceneLoader, DeepNestingLoadsWithoutRecursion) {
    constexpr int depth = 100000;
    // The text is built in three parts: the opening of the window, 100000 groups opened one inside
    // the other around a single leaf, and as many closings. The last line then closes the window's
    // children, the window, the application and the scene in that order.
    std::string text = R"({"applications": [{"pid": 1, "windows": [{"id": "w", "children": [)";
    for (int i = 0; i < depth; ++i) text += R"({"role": "AXGroup", "children": [)";
    text += R"({"id": "leaf", "role": "AXStaticText"})";
    for (int i = 0; i < depth; ++i) text += "]}";
    text += "]}]}]}";
    auto desktop = SimulatedDesktop::fromSceneText(text, "deep.json");
    AXValue role;
    // Reading the leaf's role proves that the innermost element was built and indexed by its id,
    // and not merely that parsing ended.
    ASSERT_EQ(desktop->copyAttributeValue(desktop->element("leaf"), "AXRole", role), AXError::success);
    EXPECT_EQ(role, AXValue("AXStaticText"));
    AXElement hit;
    // The window has no frame in this scene, so a hit test at (1, 1) finds nothing and reports
    // noValue, even with the deep tree in place.
    EXPECT_EQ(desktop->copyElementAtPosition(AXElement::systemWide(), {1, 1}, hit), AXError::noValue);
}

// Other tests and users rely on the contents of this scene, so its main quantities are pinned:
// changing the number of rows or tabs means changing the numbers here.
TEST(SimulatedSceneLoader, TheDefaultSceneDescribesTheAdvertisedDesktop) {
    auto desktop = SimulatedDesktop::fromSceneText(embeddedDefaultScene(), "default");
    auto apps = desktop->runningApplications();
    ASSERT_GE(apps.size(), 5u);
    int active = 0;
    bool blocked = false;
    for (auto& app : apps) {
        // The flag adds 0 or 1, so the sum is the number of active applications. Checking for
        // exactly 1 catches both a scene with no active application and one with two.
        active += app.isActive;
        blocked = blocked || app.bundleIdentifier == "com.bitwarden.desktop";
    }
    EXPECT_EQ(active, 1);
    EXPECT_TRUE(blocked);
    AXValue rows;
    ASSERT_EQ(desktop->copyAttributeValue(desktop->element("files.outline"), "AXRows", rows), AXError::success);
    EXPECT_EQ(rows.get<AXValue::Array>()->size(), 500u);
    AXValue tabs;
    ASSERT_EQ(desktop->copyAttributeValue(desktop->element("browser.tabs"), "AXChildren", tabs), AXError::success);
    EXPECT_EQ(tabs.get<AXValue::Array>()->size(), 14u);
    auto windows = desktop->copyWindowInfo(kCGWindowListOptionOnScreenOnly, kCGNullWindowID);
    // The list is optional and has to be checked before its size is read.
    ASSERT_TRUE(windows);
    EXPECT_GE(windows->size(), 9u);
    // The file on disk is the embedded one.
    std::ifstream file(std::string(CORVANE_SOURCE_DIR) + "/scenes/default.json", std::ios::binary);
    // The file is read in binary and compared byte for byte, so even a different line ending
    // fails. If the file can't be opened the stream stays empty, which can't equal a scene that
    // has just been loaded.
    std::stringstream onDisk;
    onDisk << file.rdbuf();
    EXPECT_EQ(onDisk.str(), std::string(embeddedDefaultScene()));
}

}  // namespace
}  // namespace corvane

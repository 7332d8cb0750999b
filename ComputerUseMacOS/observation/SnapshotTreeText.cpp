/*
 * Joins the header, the walk's finished lines and a closing sentence about focus into one string,
 * keeping no state between calls.
 */
#include "ComputerUseMacOS/observation/SnapshotTreeText.hpp"

#include <algorithm>

#include "ComputerUseMacOSCore/observation/SnapshotRenderHeuristics.hpp"

namespace corvane {

std::string renderTreeText(const AppDescriptor& app, const std::string& title, std::optional<int> rootIndex,
                           const std::vector<std::string>& lines, const std::optional<std::string>& focused) {
    std::string appName = app.bundleId.value_or("");
    // A missing or empty bundle id falls back to the name, with underscores so that it stays one
    // word: "My Editor" with pid 7 gives "App=My_Editor (pid 7)". The window line below still
    // shows the name with its spaces.
    if (appName.empty()) {
        appName = app.name;
        std::replace(appName.begin(), appName.end(), ' ', '_');
    }
    std::string text = "App=" + appName + " (pid " + std::to_string(app.pid) + ")\n";
    text += "Window: \"" + SnapshotRenderHeuristics::sanitize(title) + "\", App: " +
            SnapshotRenderHeuristics::sanitize(app.name) + ".\n";
    if (rootIndex) text += "Showing element " + std::to_string(*rootIndex) + " and its descendants.\n";
    text += "\n";
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    text += "\n";
    if (focused) {
        text += "The focused UI element is " + *focused + ".";
    } else {
        text += rootIndex ? "No UI element inside this one is focused." : "No UI element is currently focused.";
    }
    return text;
}

}  // namespace corvane

#pragma once

#include <string>

#include <nlohmann/json.hpp>

/// Generated scenes whose observations are large or deep: shared by the recorded-output tests and the
/// observation benchmarks, so both measure and pin the same trees.
namespace corvane::ObservationScenes {

constexpr int32_t pid = 700;
constexpr int wrappedButtonCount = 1198;

/// A scene of one application with one window holding `children`.
inline std::string scene(const std::string& title, nlohmann::json children) {
    const nlohmann::json scene = {
        {"applications",
         {{{"pid", pid},
           {"name", "Bench"},
           {"bundleId", "org.example.bench"},
           {"active", true},
           {"windows",
            {{{"id", "bench.main"}, {"title", title}, {"windowNumber", 9001}, {"frame", {0, 0, 1200, 900}},
              {"children", std::move(children)}}}}}}},
    };
    return scene.dump();
}

/// Three titled sections holding 1196 buttons, texts, text fields and check boxes: 1200 elements in all.
inline std::string sections() {
    constexpr int sectionCount = 3;
    constexpr int leafCount = 1196;
    nlohmann::json sections = nlohmann::json::array();
    int leaf = 0;
    for (int s = 0; s < sectionCount; ++s) {
        nlohmann::json children = nlohmann::json::array();
        const int count = leafCount / sectionCount + (s < leafCount % sectionCount ? 1 : 0);
        for (int i = 0; i < count; ++i, ++leaf) {
            const double y = 40 + (leaf % 40) * 20;
            nlohmann::json e = {{"frame", {20 + s * 300, y, 280, 18}}};
            switch (leaf % 4) {
                case 0: e.update({{"role", "AXButton"}, {"title", "Button " + std::to_string(leaf)}}); break;
                case 1: e.update({{"role", "AXStaticText"}, {"value", "Label number " + std::to_string(leaf)}}); break;
                case 2:
                    e.update({{"role", "AXTextField"}, {"value", "field " + std::to_string(leaf)},
                              {"placeholder", "Type here"}, {"settable", {"AXValue"}}});
                    break;
                default: e.update({{"role", "AXCheckBox"}, {"title", "Option " + std::to_string(leaf)}, {"value", 1}}); break;
            }
            children.push_back(std::move(e));
        }
        sections.push_back({{"role", "AXGroup"}, {"title", "Section " + std::to_string(s)},
                            {"frame", {20 + s * 300, 30, 280, 860}}, {"children", std::move(children)}});
    }
    return scene("Sections", std::move(sections));
}

/// 1198 buttons under `levels` unnamed groups (ordinary nesting for web content), inside a web area when
/// `inWebArea`; with 0 levels the buttons are the window's children.
inline std::string wrappedButtons(int levels, bool inWebArea = false) {
    nlohmann::json buttons = nlohmann::json::array();
    for (int i = 0; i < wrappedButtonCount; ++i) {
        buttons.push_back({{"role", "AXButton"}, {"title", "Button " + std::to_string(i)},
                           {"frame", {20 + (i / 40) * 38, 40 + (i % 40) * 20, 36, 18}}});
    }
    nlohmann::json children = std::move(buttons);
    for (int level = 0; level < levels; ++level) {
        children = nlohmann::json::array({{{"role", "AXGroup"}, {"children", std::move(children)}}});
    }
    if (inWebArea) {
        children = nlohmann::json::array(
            {{{"role", "AXWebArea"}, {"title", "Page"}, {"frame", {0, 30, 1200, 870}}, {"children", std::move(children)}}});
    }
    return scene("Buttons", std::move(children));
}

/// A chain of `length` unnamed groups ending in one button.
inline std::string groupChain(int length) {
    nlohmann::json children = nlohmann::json::array({{{"role", "AXButton"}, {"title", "Bottom"}}});
    for (int level = 0; level < length; ++level) {
        children = nlohmann::json::array({{{"role", "AXGroup"}, {"children", std::move(children)}}});
    }
    return scene("Chain", std::move(children));
}

/// A table of `rowCount` rows of one text cell each, scrolled so that rows from `firstVisible` fill its frame.
inline std::string longTable(int rowCount, int firstVisible) {
    constexpr double top = 60;
    constexpr double rowHeight = 20;
    nlohmann::json rows = nlohmann::json::array();
    for (int i = 0; i < rowCount; ++i) {
        const double y = top + (i - firstVisible) * rowHeight;
        rows.push_back({{"role", "AXRow"},
                        {"frame", {20, y, 600, rowHeight}},
                        {"children",
                         {{{"role", "AXCell"},
                           {"frame", {20, y, 600, rowHeight}},
                           {"children", {{{"role", "AXStaticText"}, {"value", "Row " + std::to_string(i)}}}}}}}});
    }
    nlohmann::json table = {{"role", "AXTable"}, {"title", "Records"}, {"frame", {20, top, 600, 20 * rowHeight - 1}},
                            {"rows", "children"}, {"children", std::move(rows)}};
    return scene("Table", nlohmann::json::array({std::move(table)}));
}

}  // namespace corvane::ObservationScenes

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ComputerUseMacOS/apps/AppDescriptor.hpp"
#include "ComputerUseMacOS/capture/Screenshot.hpp"
#include "ComputerUseMacOS/observation/ElementRecords.hpp"
#include "ComputerUseMacOSVocabulary/AXTypes.hpp"
#include "ComputerUseMacOSVocabulary/Geometry.hpp"

namespace corvane {

/// The part of a window a subtree observation covered.
struct SnapshotScope {
    int rootIndex = 0;
    std::set<int> walkedIndexes;  // the indexes the subtree walk rendered
};

/// One observation of one window: tree text, the element records behind its indexes, the window's identity,
/// and optionally a screenshot. A new field is copied in `withoutImage` too.
struct Snapshot {
    std::string id;  // random UUID, upper case
    AppDescriptor app;
    std::string windowTitle;
    CGRect windowBounds;
    uint32_t windowId = 0;
    int64_t windowLayer = 0;
    AXElement windowElement;  ///< the accessibility window the tree was read from
    std::string treeText;
    std::optional<int> focusedElementId;
    std::optional<ScreenshotPayload> screenshot;
    ScreenshotStatus screenshotStatus;
    CGSize screenshotScale{1.0, 1.0};
    std::optional<std::string> screenshotEngine;
    ElementRecords elements;
    std::vector<int> elementOrder;  // indexes in walk order
    int nextFreshElementIndex = 0;
    bool truncated = false;
    bool maxDepthReached = false;
    std::optional<SnapshotScope> scope;  // present for a subtree observation
    std::vector<uint32_t> appWindowIds;  // every candidate window of the application, ascending

    /// A copy without image data, as the snapshot cache keeps it: no screenshot, status skipped, scale 1 by 1,
    /// no engine. The image is never copied on the way.
    Snapshot withoutImage() const {
        Snapshot copy;
        copy.id = id;
        copy.app = app;
        copy.windowTitle = windowTitle;
        copy.windowBounds = windowBounds;
        copy.windowId = windowId;
        copy.windowLayer = windowLayer;
        copy.windowElement = windowElement;
        copy.treeText = treeText;
        copy.focusedElementId = focusedElementId;
        copy.screenshotStatus = ScreenshotStatus::skipped();
        copy.elements = elements;
        copy.elementOrder = elementOrder;
        copy.nextFreshElementIndex = nextFreshElementIndex;
        copy.truncated = truncated;
        copy.maxDepthReached = maxDepthReached;
        copy.scope = scope;
        copy.appWindowIds = appWindowIds;
        return copy;
    }
};

}  // namespace corvane

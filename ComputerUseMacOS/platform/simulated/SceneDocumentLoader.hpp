#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ComputerUseMacOS/platform/simulated/SceneLoader.hpp"
#include "ComputerUseMacOS/platform/simulated/SceneReader.hpp"

namespace corvane::simulated {

/// Builds a desktop from a parsed scene. Internal to the scene loader: use loadScene and loadEffects.
/// Its definitions are split by concept: the document, applications and window list (SceneLoader.cpp),
/// elements and their values (SceneElements.cpp), effects and the timeline (SceneEffects.cpp).
class SceneDocumentLoader : private SceneReader {
public:
    SceneDocumentLoader(LoadedScene& scene, std::string source)
        : SceneReader(std::move(source)), scene_(scene), s_(scene.state) {}

    void loadDocument(const ojson& root);
    Effects loadEffectList(const ojson& list, Path path);

private:
    static constexpr int maxValueNesting = 32;
    static constexpr int maxAddNesting = 16;

    /// An element id read before every element exists: checked, and `fill` called, by resolveReferences.
    struct Reference {
        std::string id;
        Path path;
        std::function<void(uint64_t)> fill;
    };

    /// An element waiting on the loader's stack, so that deep trees do not recurse.
    struct Pending {
        const ojson* json;
        Path path;
        int32_t pid;
        uint64_t parent;
        size_t childIndex;  ///< position in the parent's children; npos: none
        enum class Kind { window, child, menu, detached } kind;
    };

    // The document (SceneLoader.cpp).
    void loadPermission(const ojson& permissions, const char* key, PermissionScript& script);
    void loadPermissions(const ojson& p, Path path);
    void loadEntryPoints(const ojson& p, Path path);
    void loadScreens(const ojson* p);
    CaptureEngine engine(const ojson& j, Path path, bool canHang);
    void loadCapture(const ojson& p, Path path);
    void loadEvents(const ojson& p, Path path);
    void loadApplications(const ojson& list, Path path);
    void finishApplications();
    void loadWindowList(const ojson& list, Path path);
    nlohmann::json plainJson(const ojson& j, Path path, int depth);
    void buildWindowList();
    void loadPasteboard(const ojson& j, Path path);
    void reference(const ojson& j, Path path, std::function<void(uint64_t)> fill);
    void resolveReferences();
    void assignAddedProcesses();

    // Values and elements (SceneElements.cpp).
    StoredValue storedValue(const ojson& j, Path path);
    AXError errorCode(const ojson& j, Path path);
    AXValue value(const ojson& j, Path path, int depth);
    void referencesInValue(const ojson& j, Path path, std::function<AXValue*()> slot);
    void storeAttribute(uint64_t id, const std::string& name, const ojson& j, Path path);
    uint64_t loadElementTree(const ojson& rootJson, Path rootPath, int32_t pid, uint64_t parent, Pending::Kind kind);
    uint64_t loadElement(const Pending& work, std::vector<Pending>& stack);
    uint64_t createElement(const Pending& work);
    void loadIdentity(uint64_t id, const ojson& j, Path path);
    void loadShorthands(uint64_t id, const ojson& j, Path path, Pending::Kind kind);
    void loadAttributesAndActions(uint64_t id, const ojson& j, Path path);
    void loadWindowKeys(uint64_t id, const ojson& j, Path path, Pending::Kind kind);
    void loadWindowImage(uint64_t id, const ojson& j, Path path);
    void loadBehaviour(uint64_t id, const ojson& j, Path path);
    void loadTextField(uint64_t id, const ojson& j, Path path);
    void loadDrag(uint64_t id, const ojson& j, Path path);
    void loadMenu(uint64_t id, const ojson& j, Path path, int32_t pid, std::vector<Pending>& stack);
    void loadChildren(uint64_t id, const ojson& j, Path path, const Pending& work, std::vector<Pending>& stack);
    void loadRows(uint64_t id, const ojson& j, Path path);

    // Effects and the timeline (SceneEffects.cpp).
    Effects effectList(const ojson& list, Path path, int addDepth);
    Effect effect(const ojson& j, Path path, int addDepth);
    std::vector<PasteboardItem> pasteboardItems(const ojson& list, Path path);
    void loadTimeline(const ojson& list, Path path);

    LoadedScene& scene_;
    DesktopState& s_;
    std::vector<Reference> references_;
    std::vector<uint64_t> focusedInScene_;
    std::vector<uint64_t> rowsFromChildren_;
    std::vector<std::pair<uint64_t, std::string>> additions_;  ///< added element, scene id of its future parent
    std::vector<std::pair<int32_t, Path>> pidReferences_;
    std::set<uint32_t> windowNumbers_;
    std::vector<std::pair<uint64_t, Bitmap>> recordedPixels_;  ///< windows with an "image", and its pixels
    int addNesting_ = 0;
};

}  // namespace corvane::simulated

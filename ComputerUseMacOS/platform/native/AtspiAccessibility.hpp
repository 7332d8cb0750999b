#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ComputerUseMacOS/platform/Accessibility.hpp"

struct _AtspiAccessible;

namespace corvane {

class X11Desktop;

/// The accessibility API over AT-SPI2 (libatspi). Elements are the library's accessible objects, which it keeps
/// one per (application, object path); a handle's id indexes the object, held for the life of the backend so
/// that ids stay stable between observations. Reads of an element whose answer carries several attributes (its
/// extents, its text) are kept for a moment, so that the position and the size, or the value and the selection,
/// cost one round trip. Calls are serialised: the library is not thread-safe.
///
/// Writes are not offered yet (acting on this desktop comes later): setAttributeValue answers
/// AXError::attributeUnsupported. There is no private window-number call; windows are matched by frame.
class AtspiAccessibility final : public Accessibility {
public:
    /// Connects to the accessibility bus; throws std::runtime_error naming what is missing.
    explicit AtspiAccessibility(X11Desktop& desktop);
    ~AtspiAccessibility() override;
    AtspiAccessibility(const AtspiAccessibility&) = delete;
    AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;

    /// The bus answers and at least one application exports its tree.
    bool treesExported();

    AXElement createApplication(int32_t pid) override;
    AXElement createSystemWide() override;
    AXError setMessagingTimeout(const AXElement& element, float seconds) override;
    AXError copyAttributeValue(const AXElement& element, const std::string& attribute, AXValue& value) override;
    AXError copyAttributeNames(const AXElement& element, std::vector<std::string>& names) override;
    AXError copyActionNames(const AXElement& element, std::vector<std::string>& names) override;
    AXError isAttributeSettable(const AXElement& element, const std::string& attribute, bool& settable) override;
    AXError setAttributeValue(const AXElement& element, const std::string& attribute, const AXValue& value) override;
    AXError performAction(const AXElement& element, const std::string& action) override;
    AXError copyElementAtPosition(const AXElement& application, CGPoint point, AXElement& element) override;
    AXError getPid(const AXElement& element, int32_t& pid) override;
    bool hasGetWindow() override { return false; }
    AXError getWindow(const AXElement& element, uint32_t& windowNumber) override;

private:
    struct Extents {
        CGPoint position;
        CGSize size;
    };
    struct TextState {
        std::string text;
        AXRange selection;
        int64_t utf16Length = 0;
    };
    /// Answers read together for one element, valid for a short moment.
    struct Memo {
        std::chrono::steady_clock::time_point readAt;
        std::optional<Extents> extents;
        std::optional<TextState> text;
    };

    _AtspiAccessible* resolve(const AXElement& element, AXError& error);
    _AtspiAccessible* application(int32_t pid);
    AXElement handle(_AtspiAccessible* object, int32_t pid);
    AXError readElement(_AtspiAccessible* object, const AXElement& element, const std::string& attribute,
                        AXValue& value);
    AXError readApplication(_AtspiAccessible* app, int32_t pid, const std::string& attribute, AXValue& value);
    AXError readSystemWide(const std::string& attribute, AXValue& value);
    AXError extents(_AtspiAccessible* object, const AXElement& element, Extents& out);
    AXError text(_AtspiAccessible* object, const AXElement& element, TextState& out);
    Memo& memo(const AXElement& element);
    /// The application's top-level windows (one reference each, also those listed before a failure).
    AXError windowsOf(_AtspiAccessible* app, std::vector<_AtspiAccessible*>& windows);
    AXError focusedDescendant(_AtspiAccessible* root, int32_t pid, std::optional<AXElement>& found);
    void pumpEvents();
    /// A round trip to the application (the bus's own ping, which its toolkit answers from its main loop).
    AXError ping(_AtspiAccessible* app);

    X11Desktop& desktop_;
    std::recursive_mutex mutex_;
    _AtspiAccessible* desktopRoot_ = nullptr;
    std::unordered_map<_AtspiAccessible*, uint64_t> ids_;
    std::vector<_AtspiAccessible*> objects_;  ///< id - 1 → object (one reference each)
    std::unordered_map<uint64_t, Memo> memos_;
    std::chrono::steady_clock::time_point lastPump_;
    int timeoutMilliseconds_ = 3000;
};

}  // namespace corvane

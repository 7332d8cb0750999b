#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ComputerUseMacOS/platform/Accessibility.hpp"
#include "ComputerUseMacOS/platform/native/AtspiDirectConnection.hpp"
#include "ComputerUseMacOS/platform/native/AtspiMapping.hpp"
#include "ComputerUseMacOS/platform/native/AtspiObjectReads.hpp"
#include "ComputerUseMacOS/platform/native/NativeReferences.hpp"

struct _AtspiAccessible;
struct _AtspiEvent;
struct _AtspiEventListener;

namespace corvane {

class X11Desktop;

/// The accessibility API over AT-SPI2. Elements are the library's (libatspi's) accessible objects, which it keeps
/// one per (application, object path); a handle's id indexes the object, held for the life of the backend so
/// that ids stay stable between observations. Attributes are read with the toolkit bridge's own calls sent
/// straight on the library's bus connection, many in flight at once (AtspiObjectReads): a batched read of an
/// element that has no kept record reads its whole subtree and keeps the records for the walk
/// that follows; a single attribute reads the one object. Navigation up the tree, the windows of an application
/// and the element at a point go through the library. Calls are serialised: the library is not thread-safe.
///
/// Writes go through the bus calls of the object's interfaces, each within the messaging timeout: actions by
/// their index in the list the toolkit gives, AXValue through Value, EditableText or the toggle action. There is
/// no private window-number call; windows are matched by frame.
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
    /// The X window of an element's top-level window, among its application's client windows: the one whose
    /// frame the window's extents match, else the one with its title; noValue when neither names exactly one.
    /// (GTK 4 gives extents relative to its own window, having no place on the screen to tell on X11, so its
    /// windows match by title alone.)
    bool hasGetWindow() override { return true; }
    AXError getWindow(const AXElement& element, uint32_t& windowNumber) override;
    AXError copyMultipleAttributeValues(const AXElement& element, const std::vector<std::string>& attributes,
                                        std::vector<AttributeAnswer>& answers) override;

    /// What the reads of objects cost so far (the benchmark's account of where the time goes).
    struct ReadCounters {
        uint64_t messages = 0;  ///< method calls sent to applications by batched reads and the focus search
        std::map<std::string, uint64_t> byMethod;  ///< the same by interface and method
        uint64_t passes = 0;    ///< batched reads (each one subtree or one object)
        std::chrono::nanoseconds waited{0};  ///< time spent in batched reads, sending and awaiting answers
        uint64_t roleAnnouncements = 0;      ///< role changes the applications announced
        uint64_t childrenAnnouncements = 0;  ///< children added or removed that the applications announced
        uint64_t writes = 0;                 ///< actions and attribute writes asked of the backend
        std::chrono::nanoseconds writing{0};  ///< time spent in them, their own bus calls and reads of the target
    };
    ReadCounters readCounters() const { return counters_; }

private:
    /// An object's answers from the latest read of it. An observation reads an element's attributes once each,
    /// so an attribute asked a second time means a new observation: the record is then read again, with the
    /// subtree below it. A record also expires after a moment, and writes and actions drop the records.
    struct Entry {
        AtspiObjectRecord record;
        std::chrono::steady_clock::time_point readAt;
        std::vector<std::string> served;
        bool actionsServed = false;
    };

    _AtspiAccessible* resolve(const AXElement& element, AXError& error);
    _AtspiAccessible* application(int32_t pid);
    AXElement handle(_AtspiAccessible* object, int32_t pid);
    AXError readElement(_AtspiAccessible* object, const AXElement& element, const std::string& attribute,
                        AXValue& value);
    AXError readApplication(_AtspiAccessible* app, int32_t pid, const std::string& attribute, AXValue& value);
    AXError readSystemWide(const std::string& attribute, AXValue& value);
    /// Reads an object and, when `limit` > 1, its subtree. Roles and children known from earlier reads are used
    /// only when `announcementsCurrent` (the application's announcements up to now have been handled).
    AXError readObjects(_AtspiAccessible* object, size_t limit, bool announcementsCurrent,
                        std::unordered_map<std::string, AtspiObjectRecord>& read);
    /// Where a window whose toolkit gives extents relative to it (AtspiBridgeCalls::extentsRelativeToWindow)
    /// starts on the screen: its X window (the application's one with its title, or its only one) at its root
    /// position, inside the margin the toolkit keeps around its decorations (_GTK_FRAME_EXTENTS, else half the
    /// difference of the sizes); none when no X window is known to be it.
    std::optional<std::pair<int32_t, int32_t>> windowOrigin(int32_t pid, const std::string& name, int32_t width,
                                                            int32_t height);
    /// The same for a window object, its name and size asked through the library.
    std::optional<std::pair<int32_t, int32_t>> windowOrigin(_AtspiAccessible* window, int32_t pid);
    /// Whether the object's application gives extents relative to their window.
    /// The calls the object's bridge takes, as its toolkit was measured (the defaults for a bridge not yet asked).
    AtspiBridgeCalls bridgeOf(_AtspiAccessible* object) const;
    bool extentsRelativeToWindow(_AtspiAccessible* object);
    /// Moves the extents just read from such an application onto the screen, each by the origin of its window.
    void placeOnScreen(_AtspiAccessible* root, std::unordered_map<std::string, AtspiObjectRecord>& read);
    /// Reads one object alone (no children), for a read outside a walk; keeps nothing.
    AXError readObject(_AtspiAccessible* object, AtspiObjectRecord& record);
    /// Reads an object and its subtree and keeps the records for the walk that follows.
    /// `focusedPath`, when given, takes the path of a drawn object of the subtree in the focused state (empty
    /// when none).
    AXError readSubtree(_AtspiAccessible* object, std::string* focusedPath = nullptr);
    /// The kept record of an object when it may answer these attributes; null when it must be read again.
    Entry* freshEntry(_AtspiAccessible* object, const std::vector<std::string>& attributes);
    /// One attribute as the record answers it.
    AXError answer(const AtspiObjectRecord& record, _AtspiAccessible* object, const AXElement& element,
                   const std::string& attribute, AXValue& value);
    AXError readAncestor(_AtspiAccessible* object, const AXElement& element, const std::string& attribute,
                         AXValue& value);
    static std::string recordKey(_AtspiAccessible* object);
    /// One method call without arguments to the object, within the messaging timeout (AtspiBus).
    AXError busCall(_AtspiAccessible* object, const char* interface, const char* method, DBusMessageRef& reply);
    /// One property of the object's Accessible interface (`Properties.Get`), within the messaging timeout.
    AXError propertyOf(_AtspiAccessible* object, const char* property, DBusMessageRef& reply);
    AXError roleOf(_AtspiAccessible* object, uint32_t& role);
    /// The object's parent in its application; null at the application itself.
    /// Moves the caret (an empty range) or sets the selection of a text, the range in UTF-16 units.
    AXError setSelectedTextRange(_AtspiAccessible* object, const AXValue& value);
    /// Writes an editable text's contents: the part that differs from the text read just now deleted and the new
    /// part inserted (EditableText DeleteText, InsertText), else the whole text (SetTextContents).
    AXError writeText(_AtspiAccessible* object, const AtspiObjectRecord& record, const std::string& text);
    /// One EditableText call at a character position, with the end of a range or the text to insert.
    AXError editableTextCall(_AtspiAccessible* object, const char* method, int32_t position,
                             std::variant<int32_t, const std::string*> argument);
    /// Value's CurrentValue, which the application clamps.
    AXError setCurrentValue(_AtspiAccessible* object, double value);
    /// Scrolls the object into its view: Component ScrollTo where the bridge does it, else the vertical scroll bar
    /// of the scroll pane around it by value until the object lies within the pane.
    AXError scrollToVisible(_AtspiAccessible* object);
    /// Gives the object the keyboard focus (Component `GrabFocus`): only a `true` is written.
    AXError grabFocus(_AtspiAccessible* object, const AXValue& value);
    /// Selects the object or takes it out of the selection, through its parent's Selection interface.
    AXError setSelected(_AtspiAccessible* object, const AXValue& value);
    /// Makes the elements (children of the container) its selection, through its Selection interface: the
    /// selection is cleared, then each is selected.
    AXError setSelectedChildren(_AtspiAccessible* container, const AXValue& value);
    /// One call to the Selection interface with a child's index (none for ClearSelection); failure unless the
    /// bridge says it did it.
    AXError selectionCall(_AtspiAccessible* container, const char* method, std::optional<int32_t> index);
    /// Selects a child of the container by its index, or takes it out of the selection: Selection's
    /// SelectChild/DeselectChild, else the row it lies in through the Table interface.
    AXError selectChildOf(_AtspiAccessible* container, int32_t index, bool select);
    /// One call to the Table interface with a 32-bit argument whose answer is a 32-bit integer or a boolean.
    AXError tableCall(_AtspiAccessible* container, const char* method, int32_t argument, DBusMessageRef& reply);
    /// The object's index among its parent's children.
    AXError indexInParent(_AtspiAccessible* object, int32_t& index);
    /// Whether the attribute can be written on the object as one read of it (and of its parent for AXSelected)
    /// tells.
    AXError settableRecord(_AtspiAccessible* object, const std::string& question, AtspiObjectRecord& single,
                           const AtspiObjectRecord*& record);
    AXError settableNow(_AtspiAccessible* object, const std::string& attribute, bool& settable);
    /// Whether the object's bridge carries out EditableText writes (taken as so while its toolkit is not known).
    bool appliesTextWrites(_AtspiAccessible* object) const;
    AXError parentOf(_AtspiAccessible* object, GObjectRef<_AtspiAccessible>& parent);
    /// The index of the object's toolkit action that reads as `actionName` (-1 when none), by the names listed.
    AXError actionIndex(_AtspiAccessible* object, const std::string& actionName, int32_t& index,
                        std::string* toolkitName = nullptr);
    /// Whether a press on the object is a click on a cell of a table that selects its row: GTK 3's cells name
    /// "activate" what a double click does (the tree view's row activation, which answers a list dialog), so a
    /// single click's press selects the row through the table instead. Success with `done` false otherwise.
    AXError pressSelectsCell(_AtspiAccessible* object, const std::string& toolkitName, bool& done);
    AXError doAction(_AtspiAccessible* object, int32_t index);
    /// Performs the action on the object, or on its nearest ancestor in the same window that has it when the
    /// object is a passive part (a label, an image) of it.
    AXError performOn(_AtspiAccessible* object, const std::string& actionName);
    AXError statesOf(_AtspiAccessible* object, uint64_t& states);
    /// The object's children, in one call.
    AXError childrenOf(_AtspiAccessible* object, std::vector<GObjectRef<_AtspiAccessible>>& children);
    /// The application's top-level windows. Every call to the application here and below ends at its first
    /// unanswered call, so that no seam call waits more than one messaging timeout on an application.
    AXError windowsOf(_AtspiAccessible* app, std::vector<GObjectRef<_AtspiAccessible>>& windows);
    /// The kept record of an application's object (`prefix` is its bus name and a newline); null when none.
    const AtspiObjectRecord* keptRecord(const std::string& prefix, const std::string& path) const;
    /// How an object reads: its role's row, except where its children change what it is (a label holding an
    /// input is a group of them).
    const AtspiRoleMapping& readsAs(const AtspiObjectRecord& record, const std::string& prefix, size_t depth = 0) const;
    /// Whether an object is drawn (AtspiMapping::drawn; `lookBelow`: without a place of its own, when it holds a
    /// child that is); laid out but not showing, not when all it holds is documents that are not drawn.
    bool drawn(const AtspiObjectRecord& record, const std::string& prefix, bool lookBelow = true) const;
    /// The name of a combo box's chosen item, among its children or those of its list; none when none is chosen
    /// or its items were not read.
    std::optional<std::string> chosenItem(const AtspiObjectRecord& comboBox, const std::string& prefix) const;
    /// Whether a page tab's content is listed by its tab list rather than below the tab: a tab is a compact
    /// control, whose children the tree text does not show, yet the selected tab's children are the page on screen.
    bool contentHoisted(const AtspiObjectRecord& tab, const std::string& prefix) const;
    /// The children an object lists: those drawn (kept records the toolkit does not draw are left out) and, for a
    /// tab list, its tabs and then the selected tabs' content; a page tab lists none.
    std::vector<std::string> shownChildren(const AtspiObjectRecord& record, const std::string& prefix) const;
    AXError focusedDescendant(_AtspiAccessible* root, int32_t pid, std::optional<AXElement>& found);
    void pumpEvents();
    /// A round trip to the application (the bus's own ping, which its toolkit answers from its main loop), on
    /// `connection` (the library's own to the application when null).
    AXError ping(_AtspiAccessible* app, DBusConnection* connection = nullptr);
    /// Handles every announcement the application made before now: a round trip to it through the bus (its
    /// announcements travel there, not on the direct connection the reads use), then the queued signals.
    AXError catchUpOnAnnouncements(_AtspiAccessible* object);
    /// Forgets the kept role or children of the object an announcement names.
    static void changeAnnounced(_AtspiEvent* event, void* self);
    /// Remembers the object an application announces focus on, and forgets it when it loses the focus.
    static void focusAnnounced(_AtspiEvent* event, void* self);

    X11Desktop& desktop_;
    std::recursive_mutex mutex_;
    _AtspiAccessible* desktopRoot_ = nullptr;
    std::unordered_map<_AtspiAccessible*, uint64_t> ids_;
    std::vector<_AtspiAccessible*> objects_;  ///< id - 1 → object (one reference each)
    std::unordered_map<std::string, Entry> records_;  ///< by bus name and object path
    ReadCounters counters_;
    /// Per application (bus name), what is known of its objects by path: their interfaces (they never change for
    /// an object), and their roles and children until the application announces a change (changeAnnounced).
    std::unordered_map<std::string, std::unordered_map<std::string, AtspiKnownObject>> knownObjects_;
    /// How each application's bridge is read, by bus name, once its toolkit has said which it is.
    std::unordered_map<std::string, std::optional<AtspiBridgeCalls>> bridges_;
    std::unordered_map<std::string, int32_t> pids_;  ///< applications' process ids by bus name, as looked up
    /// Per application (bus name), the backend's own connection for the batched reads: null once tried where the
    /// bridge offers none (or it broke); no entry while it has not been tried (or the application did not answer).
    std::unordered_map<std::string, std::unique_ptr<AtspiDirectConnection>> directConnections_;
    _AtspiEventListener* announcementListener_ = nullptr;
    _AtspiEventListener* focusListener_ = nullptr;
    /// Per application (bus name), the path of the object its latest focus announcement named.
    std::unordered_map<std::string, std::string> lastFocus_;
    std::chrono::steady_clock::time_point lastPump_;
    int timeoutMilliseconds_ = 3000;
};

}  // namespace corvane

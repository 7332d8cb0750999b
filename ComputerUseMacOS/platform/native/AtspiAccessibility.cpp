#include "ComputerUseMacOS/platform/native/AtspiAccessibility.hpp"

#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <variant>

#include "ComputerUseMacOS/platform/native/AtspiBus.hpp"
#include "ComputerUseMacOS/platform/native/AtspiMapping.hpp"
#include "ComputerUseMacOS/platform/native/AtspiTextConversion.hpp"
#include "ComputerUseMacOS/platform/native/NativeReferences.hpp"
#include "ComputerUseMacOS/platform/native/X11Desktop.hpp"
#include "ComputerUseMacOSCore/text/UnicodeText.hpp"

// The library's own look-up of an object by application and path (exported, used by its bindings); it makes no
// bus call, so children listed by a batched read become objects without a round trip each.
extern "C" AtspiAccessible* _atspi_ref_accessible(const char* app, const char* path);

namespace corvane {
namespace {

/// A record answers for this long at most: an observation reads an element's attributes in a run.
constexpr auto recordLifetime = std::chrono::milliseconds(1000);
/// How many objects one read of a subtree takes at most: an observation renders at most 1,200 elements, and the
/// few more cover the containers it passes through without rendering them. Objects past those are never asked
/// about by a walk that stops at its limit; a walk that goes on (or a tree whose breadth-first order leaves a
/// deep branch unread) reads the rest when it reaches it, as a subtree of its own.
constexpr size_t subtreeReadLimit = 1200 + 16;
/// The announcements that make kept roles and children stale: an object's new role, and children added to or
/// removed from an object (every detail of the event).
constexpr const char* roleChangeEvent = "object:property-change:accessible-role";
constexpr const char* childrenChangeEvent = "object:children-changed";
constexpr std::array announcedChanges{roleChangeEvent, childrenChangeEvent};
/// An object gaining or losing the focus (detail1 1 or 0): the source of the latest gain is the application's
/// focus where its states do not tell.
constexpr const char* focusEvent = "object:state-changed:focused";
/// How many children an object that lists none yet counts some is asked for by index: a socket holds one plug.
constexpr int maxEmbedded = 4;
/// How often queued bus signals (which keep the library's cache of names and states current) are handled.
constexpr auto pumpInterval = std::chrono::milliseconds(20);
/// How far up the tree a search for an element's window goes (a cycle in a broken bridge must not loop forever).
constexpr size_t ancestorLimit = 256;
/// How many levels of text holding text are looked through for an input they hold (a broken bridge may list a
/// cycle).
constexpr size_t textNestingLimit = 32;

/// Counts one write and the time it takes, from its start to the end of the scope.
class TimedWrite {
public:
    explicit TimedWrite(AtspiAccessibility::ReadCounters& counters)
        : counters_(counters), started_(std::chrono::steady_clock::now()) {}
    ~TimedWrite() {
        ++counters_.writes;
        counters_.writing += std::chrono::steady_clock::now() - started_;
    }
    TimedWrite(const TimedWrite&) = delete;
    TimedWrite& operator=(const TimedWrite&) = delete;

private:
    AtspiAccessibility::ReadCounters& counters_;
    std::chrono::steady_clock::time_point started_;
};

bool hasState(uint64_t states, AtspiStateType state) { return state < 64 && (states >> state) & 1; }

/// Text without the characters that stand for embedded objects (the objects are children of their own), and
/// without the spaces around them.
std::string wordsOf(std::string_view text) {
    std::string words;
    for (size_t at = 0; at < text.size();) {
        const size_t placeholder = text.find("\xEF\xBF\xBC", at);
        words.append(text.substr(at, placeholder == std::string_view::npos ? std::string_view::npos : placeholder - at));
        if (placeholder == std::string_view::npos) break;
        words += ' ';
        at = placeholder + 3;
    }
    return UnicodeText::trimmed(words);
}

// Decides by the mapped AX role and not by one AT-SPI role, so each role that the mapping turns
// into "AXWindow" counts as a window.
bool isWindowRole(AtspiRole role) {
    return std::strcmp(AtspiMapping::role(role).role, "AXWindow") == 0;
}

/// The Collection search's rule for "has every one of these states" (the bridge's marshalling of a match rule:
/// states, attributes, roles and interfaces, each with how they must match, and whether to invert).
void appendStateRule(DBusMessage* message, uint64_t states) {
    DBusMessageIter args, rule, array, dict;
    dbus_message_iter_init_append(message, &args);
    dbus_message_iter_open_container(&args, DBUS_TYPE_STRUCT, nullptr, &rule);
    const dbus_int32_t matchAll = ATSPI_Collection_MATCH_ALL;
    dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "i", &array);
    for (int word = 0; word < 2; ++word) {
        const dbus_int32_t bits = static_cast<dbus_int32_t>(static_cast<uint32_t>(states >> (32 * word)));
        dbus_message_iter_append_basic(&array, DBUS_TYPE_INT32, &bits);
    }
    dbus_message_iter_close_container(&rule, &array);
    dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &matchAll);
    dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "{ss}", &dict);
    dbus_message_iter_close_container(&rule, &dict);
    dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &matchAll);
    dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "i", &array);
    for (int word = 0; word < 4; ++word) {
        const dbus_int32_t none = 0;
        dbus_message_iter_append_basic(&array, DBUS_TYPE_INT32, &none);
    }
    dbus_message_iter_close_container(&rule, &array);
    dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &matchAll);
    dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "s", &array);
    dbus_message_iter_close_container(&rule, &array);
    dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &matchAll);
    const dbus_bool_t invert = FALSE;
    dbus_message_iter_append_basic(&rule, DBUS_TYPE_BOOLEAN, &invert);
    dbus_message_iter_close_container(&args, &rule);
}

}  // namespace

AtspiAccessibility::AtspiAccessibility(X11Desktop& desktop) : desktop_(desktop) {
    // Without a bus the library warns on standard error before it fails; the one line the provider writes
    // then says what is missing.
    const guint quiet = g_log_set_handler("dbind", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                                          [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    const int status = atspi_init();
    g_log_remove_handler("dbind", quiet);
    if (status != 0 && status != 1) throw std::runtime_error("cannot reach the accessibility bus");
    desktopRoot_ = atspi_get_desktop(0);
    GError* error = nullptr;
    atspi_accessible_get_child_count(desktopRoot_, &error);
    if (error) {
        g_clear_error(&error);
        throw std::runtime_error("the accessibility bus does not answer (is the accessibility registry running?)");
    }
    // Applications announce changes only to those who asked for the announcements; the reads keep roles and
    // children between observations and forget them when a change is announced. Without the announcements both
    // are always asked.
    announcementListener_ = atspi_event_listener_new(&AtspiAccessibility::changeAnnounced, this, nullptr);
    size_t registered = 0;
    while (registered < announcedChanges.size() &&
           atspi_event_listener_register(announcementListener_, announcedChanges[registered], &error)) {
        ++registered;
    }
    if (registered < announcedChanges.size()) {
        g_clear_error(&error);
        for (size_t i = 0; i < registered; ++i) {
            atspi_event_listener_deregister(announcementListener_, announcedChanges[i], nullptr);
        }
        g_object_unref(announcementListener_);
        announcementListener_ = nullptr;
    }
    focusListener_ = atspi_event_listener_new(&AtspiAccessibility::focusAnnounced, this, nullptr);
    if (!atspi_event_listener_register(focusListener_, focusEvent, &error)) {
        g_clear_error(&error);
        g_object_unref(focusListener_);
        focusListener_ = nullptr;
    }
}

AtspiAccessibility::~AtspiAccessibility() {
    if (focusListener_) {
        atspi_event_listener_deregister(focusListener_, focusEvent, nullptr);
        g_object_unref(focusListener_);
    }
    if (announcementListener_) {
        for (const char* change : announcedChanges) {
            atspi_event_listener_deregister(announcementListener_, change, nullptr);
        }
        g_object_unref(announcementListener_);
    }
    for (AtspiAccessible* object : objects_) g_object_unref(object);
    if (desktopRoot_) g_object_unref(desktopRoot_);
}

// Lets the library handle its queued signals, at most once per 20 ms so that a run of small reads
// does not pay for it each time. changeAnnounced is called from inside this loop, on the calling
// thread and with the mutex already held, so it must not lock again.
void AtspiAccessibility::pumpEvents() {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastPump_ < pumpInterval) return;
    lastPump_ = now;
    // FALSE makes each iteration return at once when nothing is waiting; the loop ends when the
    // queue is empty.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// True when at least one application is registered with the accessibility desktop. A failed count
// is reported as false, the same as an empty desktop.
bool AtspiAccessibility::treesExported() {
    std::lock_guard lock(mutex_);
    GError* error = nullptr;
    const int count = atspi_accessible_get_child_count(desktopRoot_, &error);
    if (error) {
        g_clear_error(&error);
        return false;
    }
    return count > 0;
}

AtspiAccessible* AtspiAccessibility::application(int32_t pid) {
    // The registry answers these (the desktop's children and their owners' process ids), not the applications,
    // so an application that stopped answering does not hold the lookup up.
    GErrorHolder failure;
    const int count = atspi_accessible_get_child_count(desktopRoot_, failure.out());
    if (failure) return nullptr;
    for (int i = 0; i < count; ++i) {
        GErrorHolder childFailure, pidFailure;
        GObjectRef<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktopRoot_, i, childFailure.out()));
        if (!app) continue;
        const guint appPid = atspi_accessible_get_process_id(app.get(), pidFailure.out());
        if (!pidFailure && static_cast<int32_t>(appPid) == pid) {
            handle(app.get(), pid);  // held from now on, so the pointer outlives `app`
            if (const char* busName = ATSPI_OBJECT(app.get())->app ? ATSPI_OBJECT(app.get())->app->bus_name : nullptr) {
                pids_[busName] = pid;
            }
            return app.get();
        }
    }
    return nullptr;
}

// Gives an object its lasting handle. The id is the position in `objects_` plus one: the first
// object gets 1 and sits at index 0, and id 0 stays free to mean no object. The same pointer gets
// the same id again, so repeated reads yield equal handles and take no second reference.
AXElement AtspiAccessibility::handle(AtspiAccessible* object, int32_t pid) {
    auto [found, added] = ids_.emplace(object, objects_.size() + 1);
    // The reference taken here lasts until the destructor. Without it a released object's address
    // could be reused, and an old id would then name a different object. The caller's own
    // reference is untouched and still has to be released by the caller.
    if (added) objects_.push_back(static_cast<AtspiAccessible*>(g_object_ref(object)));
    return AXElement::element(pid, found->second);
}

// Turns a handle back into a borrowed object, or returns null with `error` set. An application is
// searched for anew by pid each time, so one that has quit is noticed here. An element is only
// looked up by id, with no bus call, so whether it still exists shows in the next read.
AtspiAccessible* AtspiAccessibility::resolve(const AXElement& element, AXError& error) {
    error = AXError::success;
    if (element.kind == AXElement::Kind::application) {
        AtspiAccessible* app = application(element.pid);
        if (!app) error = AXError::invalidUIElement;
        return app;
    }
    // Ids run from 1 to the size of `objects_`. The system-wide handle also ends here, so a call
    // that supports it must deal with it before resolving.
    if (element.kind != AXElement::Kind::element || element.id == 0 || element.id > objects_.size()) {
        error = AXError::invalidUIElement;
        return nullptr;
    }
    // Undoes the offset from handle(): id 1 is index 0.
    return objects_[element.id - 1];
}

AXElement AtspiAccessibility::createApplication(int32_t pid) { return AXElement::application(pid); }

AXElement AtspiAccessibility::createSystemWide() { return AXElement::systemWide(); }

// The timeout applies to the whole library and to the direct D-Bus calls made here, not just to
// the element passed in.
AXError AtspiAccessibility::setMessagingTimeout(const AXElement&, float seconds) {
    // Written as a negation so that NaN is refused along with zero and negative values.
    if (!(seconds > 0)) return AXError::illegalArgument;
    std::lock_guard lock(mutex_);
    // The cap of an hour keeps the product within an int: 1.5 seconds becomes 1500, and a huge
    // value becomes 3,600,000.
    const int milliseconds = static_cast<int>(std::min(seconds, 3600.0f) * 1000);
    atspi_set_timeout(milliseconds, milliseconds);
    timeoutMilliseconds_ = milliseconds;
    return AXError::success;
}

AXError AtspiAccessibility::busCall(AtspiAccessible* object, const char* interface, const char* method,
                                    DBusMessageRef& reply) {
    return AtspiBus::call(AtspiBus::connectionOf(object), AtspiBus::methodCall(object, interface, method),
                          timeoutMilliseconds_, reply);
}

AXError AtspiAccessibility::propertyOf(AtspiAccessible* object, const char* property, DBusMessageRef& reply) {
    DBusMessageRef message = AtspiBus::methodCall(object, DBUS_INTERFACE_PROPERTIES, "Get");
    if (!message) return AXError::invalidUIElement;
    const char* interface = ATSPI_DBUS_INTERFACE_ACCESSIBLE;
    if (!dbus_message_append_args(message.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                                  DBUS_TYPE_INVALID)) {
        return AXError::failure;
    }
    return AtspiBus::call(AtspiBus::connectionOf(object), message, timeoutMilliseconds_, reply);
}

AXError AtspiAccessibility::roleOf(AtspiAccessible* object, uint32_t& role) {
    DBusMessageRef reply;
    if (AXError failed = busCall(object, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetRole", reply); failed != AXError::success) {
        return failed;
    }
    return AtspiBus::readUint32(reply, role) ? AXError::success : AXError::failure;
}

AXError AtspiAccessibility::statesOf(AtspiAccessible* object, uint64_t& states) {
    DBusMessageRef reply;
    if (AXError failed = busCall(object, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetState", reply); failed != AXError::success) {
        return failed;
    }
    return AtspiBus::readStates(reply, states) ? AXError::success : AXError::failure;
}

AXError AtspiAccessibility::childrenOf(AtspiAccessible* object, std::vector<GObjectRef<AtspiAccessible>>& children) {
    DBusMessageRef reply;
    if (AXError failed = busCall(object, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetChildren", reply);
        failed != AXError::success) {
        return failed;
    }
    std::vector<AtspiObjectReference> references;
    if (!AtspiBus::readReferences(reply, references)) return AXError::failure;
    const char* busName = ATSPI_OBJECT(object)->app->bus_name;
    for (const AtspiObjectReference& reference : references) {
        if (reference.isNull()) continue;
        // Children live in their parent's application (the bridges name it by its unique name or not at all).
        GObjectRef<AtspiAccessible> child(_atspi_ref_accessible(busName, reference.path.c_str()));
        if (child) children.push_back(std::move(child));
    }
    return AXError::success;
}

AXError AtspiAccessibility::windowsOf(AtspiAccessible* app, std::vector<GObjectRef<AtspiAccessible>>& windows) {
    // Every call ends the lookup at its first failure: an application that stopped answering costs one timeout.
    std::vector<GObjectRef<AtspiAccessible>> children;
    if (AXError failed = childrenOf(app, children); failed != AXError::success) return failed;
    for (GObjectRef<AtspiAccessible>& child : children) {
        uint32_t role = ATSPI_ROLE_INVALID;
        const AXError read = roleOf(child.get(), role);
        if (read == AXError::cannotComplete) return read;
        if (read == AXError::success && isWindowRole(static_cast<AtspiRole>(role))) windows.push_back(std::move(child));
    }
    return AXError::success;
}

AXError AtspiAccessibility::focusedDescendant(AtspiAccessible* root, int32_t pid, std::optional<AXElement>& found) {
    // The toolkit bridge searches its own tree for the focused state: one round trip instead of a walk.
    DBusMessageRef message = AtspiBus::methodCall(root, ATSPI_DBUS_INTERFACE_COLLECTION, "GetMatches");
    if (!message) return AXError::invalidUIElement;
    appendStateRule(message.get(), uint64_t{1} << ATSPI_STATE_FOCUSED);
    const dbus_uint32_t order = ATSPI_Collection_SORT_ORDER_CANONICAL;
    const dbus_int32_t count = 1;
    const dbus_bool_t traverse = TRUE;
    dbus_message_append_args(message.get(), DBUS_TYPE_UINT32, &order, DBUS_TYPE_INT32, &count, DBUS_TYPE_BOOLEAN,
                             &traverse, DBUS_TYPE_INVALID);
    ++counters_.messages;
    ++counters_.byMethod["Collection.GetMatches"];
    DBusMessageRef reply;
    const AXError result = AtspiBus::call(AtspiBus::connectionOf(root), message, timeoutMilliseconds_, reply);
    if (result == AXError::success) {
        std::vector<AtspiObjectReference> matches;
        if (AtspiBus::readReferences(reply, matches) && !matches.empty() && !matches.front().isNull()) {
            GObjectRef<AtspiAccessible> match(
                _atspi_ref_accessible(ATSPI_OBJECT(root)->app->bus_name, matches.front().path.c_str()));
            if (match) found = handle(match.get(), pid);
        }
        if (found) return AXError::success;
    } else if (result != AXError::attributeUnsupported && result != AXError::invalidUIElement) {
        return result;
    }
    // A bridge without the search (GTK 4), or one whose search misses: the window's subtree is read as the walk
    // that follows reads it (which then answers from those records) and its states tell.
    std::string focusedPath;
    if (AXError failed = readSubtree(root, &focusedPath); failed != AXError::success) return failed;
    AtspiObject* base = ATSPI_OBJECT(root);
    if (focusedPath.empty()) {
        // Past the subtree's limit, or a toolkit that announces focus without the state: the latest object the
        // application announced focus on.
        const auto announced = lastFocus_.find(base->app->bus_name);
        if (announced == lastFocus_.end()) return AXError::success;
        GObjectRef<AtspiAccessible> announcedObject(_atspi_ref_accessible(base->app->bus_name, announced->second.c_str()));
        if (!announcedObject) return AXError::success;
        AtspiObjectRecord record;
        if (AXError read = readObject(announcedObject.get(), record); read == AXError::cannotComplete) return read;
        else if (read != AXError::success || record.gone || !drawn(record, std::string(base->app->bus_name) + '\n')) {
            return AXError::success;
        }
        found = handle(announcedObject.get(), pid);
        return AXError::success;
    }
    if (GObjectRef<AtspiAccessible> focused(_atspi_ref_accessible(base->app->bus_name, focusedPath.c_str())); focused) {
        found = handle(focused.get(), pid);
    }
    return AXError::success;
}

// The focused application comes from the X11 desktop's active pid, not from the accessibility bus.
// An active window without a process, or one whose process is not registered on the bus, gives
// noValue and not an error. The focused element is then looked up through that application.
AXError AtspiAccessibility::readSystemWide(const std::string& attribute, AXValue& value) {
    if (attribute == "AXRole") {
        value = std::string("AXSystemWide");
        return AXError::success;
    }
    if (attribute != "AXFocusedApplication" && attribute != "AXFocusedUIElement") return AXError::attributeUnsupported;
    const int32_t pid = desktop_.activePid();
    if (pid <= 0) return AXError::noValue;
    AtspiAccessible* app = application(pid);
    if (!app) return AXError::noValue;
    if (attribute == "AXFocusedApplication") {
        value = AXElement::application(pid);
        return AXError::success;
    }
    return readApplication(app, pid, attribute, value);
}

AXError AtspiAccessibility::ping(AtspiAccessible* app, DBusConnection* connection) {
    ++counters_.messages;
    ++counters_.byMethod["Peer.Ping"];
    DBusMessageRef reply;
    return AtspiBus::call(connection ? connection : AtspiBus::connectionOf(app),
                          AtspiBus::methodCall(app, DBUS_INTERFACE_PEER, "Ping"), timeoutMilliseconds_, reply);
}

// Must run before known roles or children are reused. It costs one round trip and fails when the
// application does not answer, in which case nothing has been brought up to date.
AXError AtspiAccessibility::catchUpOnAnnouncements(AtspiAccessible* object) {
    // The bus delivers one sender's messages in the order sent: once the application's answer to this ping has
    // come, every announcement it made before is queued here, and handling the queue brings the known roles and
    // children up to date.
    DBusConnection* bus = atspi_get_a11y_bus();
    if (!bus) return AXError::failure;
    // The ping has to travel on the accessibility bus connection, since the order of delivery
    // holds only within one connection. A reply over the application's own connection would say
    // nothing about announcements still under way.
    if (AXError answered = ping(object, bus); answered != AXError::success) return answered;
    // The queue is emptied just below, so the next pumpEvents within 20 ms has nothing to do.
    lastPump_ = std::chrono::steady_clock::now();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return AXError::success;
}

// Runs inside the main-context loops of pumpEvents and catchUpOnAnnouncements. It forgets only the
// announced part, the role or the children, of an object already known, and makes no bus call; the
// next read asks for that part again. Records kept for a walk are left alone and end through their
// own rules.
void AtspiAccessibility::changeAnnounced(AtspiEvent* event, void* self) {
    auto& accessibility = *static_cast<AtspiAccessibility*>(self);
    const bool children = event->type && std::string_view(event->type).starts_with(childrenChangeEvent);
    ++(children ? accessibility.counters_.childrenAnnouncements : accessibility.counters_.roleAnnouncements);
    AtspiObject* source = event->source ? ATSPI_OBJECT(event->source) : nullptr;
    // The source may lack an application or a path, for instance when its sender has already left.
    // There is then nothing to look up, but the event is still counted and freed.
    if (source && source->app && source->app->bus_name && source->path) {
        const auto app = accessibility.knownObjects_.find(source->app->bus_name);
        if (app != accessibility.knownObjects_.end()) {
            if (const auto known = app->second.find(source->path); known != app->second.end()) {
                if (children) known->second.children.reset();
                else known->second.role.reset();
            }
        }
    }
    // The callback receives ownership of the event, so it is freed on every path through this
    // function.
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

void AtspiAccessibility::focusAnnounced(AtspiEvent* event, void* self) {
    auto& lastFocus = static_cast<AtspiAccessibility*>(self)->lastFocus_;
    AtspiObject* source = event->source ? ATSPI_OBJECT(event->source) : nullptr;
    if (source && source->app && source->app->bus_name && source->path) {
        const auto known = lastFocus.find(source->app->bus_name);
        if (event->detail1) lastFocus.insert_or_assign(source->app->bus_name, source->path);
        else if (known != lastFocus.end() && known->second == source->path) lastFocus.erase(known);
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

AXError AtspiAccessibility::readApplication(AtspiAccessible* app, int32_t pid, const std::string& attribute,
                                            AXValue& value) {
    if (attribute == "AXRole") {
        // The first thing asked of an application: a round trip, so that one that does not answer is found out
        // here, within the messaging timeout, before anything else waits for it.
        if (AXError answered = ping(app); answered != AXError::success) return answered;
        value = std::string("AXApplication");
    } else if (attribute == "AXTitle") {
        DBusMessageRef reply;
        if (AXError failed = propertyOf(app, "Name", reply); failed != AXError::success) return failed;
        std::string name;
        if (!AtspiBus::readString(reply, name)) return AXError::noValue;
        value = std::move(name);
    } else if (attribute == "AXFrontmost") {
        value = desktop_.activePid() == pid;
    } else if (attribute == "AXHidden") {
        value = false;
    } else if (attribute == "AXWindows" || attribute == "AXChildren") {
        std::vector<GObjectRef<AtspiAccessible>> found;
        if (AXError listed = windowsOf(app, found); listed != AXError::success) return listed;
        AXValue::Array windows;
        for (const GObjectRef<AtspiAccessible>& window : found) windows.emplace_back(handle(window.get(), pid));
        value = std::move(windows);
    } else if (attribute == "AXFocusedWindow" || attribute == "AXMainWindow" || attribute == "AXFocusedUIElement") {
        std::vector<GObjectRef<AtspiAccessible>> windows;
        if (AXError listed = windowsOf(app, windows); listed != AXError::success) return listed;
        std::optional<AXElement> found;
        // GTK 4 (to 4.8 at least) marks no window active: then the application's windows are searched while it
        // owns the window the window server has active.
        std::vector<uint64_t> states(windows.size(), 0);
        bool anyActive = false;
        for (size_t i = 0; i < windows.size(); ++i) {
            const AXError read = statesOf(windows[i].get(), states[i]);
            if (read == AXError::cannotComplete) return read;
            if (read != AXError::success) states[i] = 0;  // gone meanwhile
            anyActive |= hasState(states[i], ATSPI_STATE_ACTIVE);
        }
        const bool searchAll = !anyActive && desktop_.activePid() == pid;
        for (size_t i = 0; i < windows.size() && !found; ++i) {
            if (!searchAll && !hasState(states[i], ATSPI_STATE_ACTIVE)) continue;
            if (attribute != "AXFocusedUIElement") {
                found = handle(windows[i].get(), pid);
            } else if (AXError searched = focusedDescendant(windows[i].get(), pid, found); searched != AXError::success) {
                return searched;
            }
            if (!searchAll) break;  // the active window is the one to search
        }
        if (!found) return AXError::noValue;
        value = *found;
    } else {
        return AXError::attributeUnsupported;
    }
    return AXError::success;
}

// Joins bus name and object path with a newline, which neither may contain, so two different
// objects cannot share a key: ":1.7" and "/a/5" give ":1.7\n/a/5". readSubtree builds the same
// form from a prefix, so the two have to change together.
std::string AtspiAccessibility::recordKey(AtspiAccessible* object) {
    AtspiObject* base = ATSPI_OBJECT(object);
    std::string key = base->app && base->app->bus_name ? base->app->bus_name : "";
    key += '\n';
    key += base->path ? base->path : "";
    return key;
}

AXError AtspiAccessibility::readObjects(AtspiAccessible* object, size_t limit, bool announcementsCurrent,
                                        std::unordered_map<std::string, AtspiObjectRecord>& read) {
    AtspiObject* base = ATSPI_OBJECT(object);
    if (!base->app || !base->app->bus || !base->app->bus_name || !base->path) return AXError::invalidUIElement;
    const std::string busName = base->app->bus_name;
    // Connections to applications that ended are let go (their peer closed them), not kept until asked.
    std::erase_if(directConnections_, [&](const auto& entry) {
        return entry.first != busName && entry.second && entry.second->peerClosed();
    });
    auto direct = directConnections_.find(busName);
    if (direct == directConnections_.end()) {
        AXError failed = AXError::success;
        auto opened = AtspiDirectConnection::open(base->app->bus, busName, timeoutMilliseconds_, failed);
        if (failed != AXError::success) return failed;  // not answering: tried again on the next read
        direct = directConnections_.emplace(busName, std::move(opened)).first;
    }
    if (direct->second && !direct->second->isOpen()) direct->second.reset();  // it broke: libatspi's from now on
    AtspiObjectReads reads(base->app->bus, busName, timeoutMilliseconds_, knownObjects_[busName], announcementsCurrent,
                           bridges_[busName], direct->second.get());
    const auto started = std::chrono::steady_clock::now();
    const AXError result = reads.read(base->path, limit, read);
    counters_.waited += std::chrono::steady_clock::now() - started;
    counters_.messages += reads.messagesSent();
    for (const auto& [method, sent] : reads.messagesByMethod()) counters_.byMethod[method] += sent;
    ++counters_.passes;
    if (result == AXError::success && extentsRelativeToWindow(object)) placeOnScreen(object, read);
    return result;
}

std::optional<std::pair<int32_t, int32_t>> AtspiAccessibility::windowOrigin(int32_t pid, const std::string& name,
                                                                            int32_t width, int32_t height) {
    std::vector<X11ClientWindow> owned = desktop_.clientWindows();
    std::erase_if(owned, [&](const X11ClientWindow& candidate) { return candidate.pid != pid || !candidate.viewable; });
    const X11ClientWindow* found = nullptr;
    size_t titled = 0;
    for (const X11ClientWindow& candidate : owned) {
        if (candidate.title == name && ++titled == 1) found = &candidate;
    }
    if (titled != 1) found = owned.size() == 1 ? &owned.front() : nullptr;
    if (!found) return std::nullopt;
    double left = 0, top = 0;
    if (found->toolkitFrameExtents) {
        left = (*found->toolkitFrameExtents)[0];
        top = (*found->toolkitFrameExtents)[2];
    } else {
        // Without the hint (a window manager that does not support it) the toolkit still keeps an even margin
        // for resizing around its window: measured 5 pixels a side under openbox.
        left = std::max(0.0, std::floor((found->clientBounds.width() - width) / 2));
        top = std::max(0.0, std::floor((found->clientBounds.height() - height) / 2));
    }
    return std::pair{static_cast<int32_t>(found->clientBounds.minX() + left),
                     static_cast<int32_t>(found->clientBounds.minY() + top)};
}

std::optional<std::pair<int32_t, int32_t>> AtspiAccessibility::windowOrigin(AtspiAccessible* window, int32_t pid) {
    GErrorHolder nameFailure, extentsFailure;
    const std::unique_ptr<char, decltype(&g_free)> name(atspi_accessible_get_name(window, nameFailure.out()), &g_free);
    const std::unique_ptr<AtspiRect, decltype(&g_free)> extents(
        atspi_component_get_extents(ATSPI_COMPONENT(window), ATSPI_COORD_TYPE_WINDOW, extentsFailure.out()), &g_free);
    if (nameFailure || extentsFailure || !extents) return std::nullopt;
    return windowOrigin(pid, name ? name.get() : "", extents->width, extents->height);
}

AtspiBridgeCalls AtspiAccessibility::bridgeOf(AtspiAccessible* object) const {
    const AtspiObject* base = ATSPI_OBJECT(object);
    if (!base->app || !base->app->bus_name) return {};
    const auto bridge = bridges_.find(base->app->bus_name);
    return bridge != bridges_.end() && bridge->second ? *bridge->second : AtspiBridgeCalls{};
}

bool AtspiAccessibility::extentsRelativeToWindow(AtspiAccessible* object) {
    return bridgeOf(object).extentsRelativeToWindow;
}

void AtspiAccessibility::placeOnScreen(AtspiAccessible* root, std::unordered_map<std::string, AtspiObjectRecord>& read) {
    AtspiObject* base = ATSPI_OBJECT(root);
    const auto pid = pids_.find(base->app->bus_name);
    const auto rootRecord = read.find(base->path);
    if (pid == pids_.end() || rootRecord == read.end()) return;
    // A read that starts below a window takes the origin of the window above it.
    std::optional<std::pair<int32_t, int32_t>> rootOrigin;
    const auto rootRole = static_cast<AtspiRole>(rootRecord->second.role);
    const bool placed = rootRecord->second.extents && (*rootRecord->second.extents)[0] != INT32_MIN;
    if (placed && rootRole != ATSPI_ROLE_APPLICATION && !isWindowRole(rootRole)) {
        GObjectRef<AtspiAccessible> current = GObjectRef<AtspiAccessible>::retain(root);
        for (size_t depth = 0; depth < ancestorLimit; ++depth) {
            GObjectRef<AtspiAccessible> parent;
            if (parentOf(current.get(), parent) != AXError::success || !parent) break;
            uint32_t role = ATSPI_ROLE_INVALID;
            if (roleOf(parent.get(), role) != AXError::success || role == ATSPI_ROLE_APPLICATION) break;
            if (isWindowRole(static_cast<AtspiRole>(role))) {
                rootOrigin = windowOrigin(parent.get(), pid->second);
                break;
            }
            current = std::move(parent);
        }
    }
    std::vector<std::pair<std::string, std::optional<std::pair<int32_t, int32_t>>>> pending{{base->path, rootOrigin}};
    std::unordered_set<std::string> seen;
    while (!pending.empty()) {
        auto [path, origin] = std::move(pending.back());
        pending.pop_back();
        const auto found = read.find(path);
        if (found == read.end() || !seen.insert(path).second) continue;
        AtspiObjectRecord& record = found->second;
        if (isWindowRole(static_cast<AtspiRole>(record.role)) && record.extents) {
            origin = windowOrigin(pid->second, record.name, (*record.extents)[2], (*record.extents)[3]);
        }
        if (origin && record.extents && (*record.extents)[0] != INT32_MIN && (*record.extents)[1] != INT32_MIN) {
            // Summed wide: a bridge's numbers are not to be trusted to leave room.
            auto moved = [](int32_t at, int32_t by) {
                return static_cast<int32_t>(std::clamp<int64_t>(int64_t{at} + by, INT32_MIN + 1, INT32_MAX));
            };
            (*record.extents)[0] = moved((*record.extents)[0], origin->first);
            (*record.extents)[1] = moved((*record.extents)[1], origin->second);
        }
        for (const std::string& child : record.children) pending.emplace_back(child, origin);
    }
}

// Reads one object into the caller's record and stores nothing in `records_`, so references into
// that map stay valid across this call.
AXError AtspiAccessibility::readObject(AtspiAccessible* object, AtspiObjectRecord& record) {
    std::unordered_map<std::string, AtspiObjectRecord> read;
    // One object is read with all its calls in one wait, its role among them: catching up on announcements
    // first would cost a second wait.
    if (AXError failed = readObjects(object, 1, false, read); failed != AXError::success) return failed;
    // With a limit of 1 the map holds the requested object alone, so its first entry is taken
    // without a look-up by path.
    record = std::move(read.begin()->second);
    return AXError::success;
}

AXError AtspiAccessibility::readSubtree(AtspiAccessible* object, std::string* focusedPath) {
    std::unordered_map<std::string, AtspiObjectRecord> read;
    const bool announcementsCurrent = announcementListener_ != nullptr;
    if (announcementsCurrent) {
        if (AXError failed = catchUpOnAnnouncements(object); failed != AXError::success) return failed;
    }
    AtspiObject* base = ATSPI_OBJECT(object);
    if (!base->app || !base->app->bus_name) return AXError::invalidUIElement;
    const std::string prefix = std::string(base->app->bus_name) + '\n';
    if (AXError failed = readObjects(object, subtreeReadLimit, announcementsCurrent, read);
        failed != AXError::success) {
        return failed;
    }
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(records_, [&](const auto& kept) { return now - kept.second.readAt > recordLifetime; });
    for (auto& [path, record] : read) records_[prefix + path] = Entry{std::move(record), now, {}, false};
    if (focusedPath) {
        for (const auto& [path, record] : read) {
            const AtspiObjectRecord& kept = records_[prefix + path].record;
            if (!kept.gone && kept.has(ATSPI_STATE_FOCUSED) && drawn(kept, prefix)) {
                *focusedPath = path;
                break;
            }
        }
    }
    return AXError::success;
}

// Finds a record that may still answer for all the given attributes, or returns null to ask for a
// new read. The pointer is into `records_` and must not be used after a call that erases or
// replaces entries, such as readSubtree.
AtspiAccessibility::Entry* AtspiAccessibility::freshEntry(AtspiAccessible* object,
                                                         const std::vector<std::string>& attributes) {
    const auto found = records_.find(recordKey(object));
    if (found == records_.end()) return nullptr;
    Entry& entry = found->second;
    if (std::chrono::steady_clock::now() - entry.readAt > recordLifetime) return nullptr;
    for (const std::string& attribute : attributes) {
        // A record serves each attribute once. Asking again for AXRole 100 ms later means that a
        // new observation has begun, so the old record is refused although it is well within its
        // 1000 ms.
        if (std::find(entry.served.begin(), entry.served.end(), attribute) != entry.served.end()) return nullptr;
    }
    return &entry;
}

const AtspiObjectRecord* AtspiAccessibility::keptRecord(const std::string& prefix, const std::string& path) const {
    const auto found = records_.find(prefix + path);
    return found == records_.end() ? nullptr : &found->second.record;
}

const AtspiRoleMapping& AtspiAccessibility::readsAs(const AtspiObjectRecord& record, const std::string& prefix,
                                                    size_t depth) const {
    static constexpr AtspiRoleMapping groupOfInputs{ATSPI_ROLE_PANEL, "AXGroup", nullptr};
    const AtspiRoleMapping& own =
        record.role == ATSPI_ROLE_TEXT ? AtspiMapping::role(record.role, record.has(ATSPI_STATE_SINGLE_LINE))
                                       : AtspiMapping::role(static_cast<int>(record.role));
    // Text is a compact line whose children the tree text leaves out; a web page's label or paragraph can hold
    // inputs and links, which must show, also through a label that holds them (a paragraph around a label).
    if (std::strcmp(own.role, "AXStaticText") != 0 || depth >= textNestingLimit) return own;
    for (const std::string& path : record.children) {
        const AtspiObjectRecord* child = keptRecord(prefix, path);
        if (child && !child->gone && std::strcmp(readsAs(*child, prefix, depth + 1).role, "AXStaticText") != 0 &&
            drawn(*child, prefix)) {
            return groupOfInputs;
        }
    }
    return own;
}

bool AtspiAccessibility::drawn(const AtspiObjectRecord& record, const std::string& prefix, bool lookBelow) const {
    std::optional<std::pair<int32_t, int32_t>> size;
    if (record.extents) size.emplace((*record.extents)[2], (*record.extents)[3]);
    const bool showing = record.has(ATSPI_STATE_SHOWING);
    const std::optional<bool> told = AtspiMapping::drawn(static_cast<int>(record.role), showing,
                                                         record.has(ATSPI_STATE_VISIBLE), size);
    if (!told) {
        // An object without a place of its own (GTK 4's stack pages) is drawn when something below it is.
        return lookBelow && std::any_of(record.children.begin(), record.children.end(), [&](const std::string& path) {
                   const AtspiObjectRecord* child = keptRecord(prefix, path);
                   return child && drawn(*child, prefix, false);
               });
    }
    // Laid out but not showing, around documents that are not drawn: the frame of a browser's tab behind the front
    // one keeps its size, but the page it holds is not on the screen.
    if (*told && !showing && !record.children.empty()) {
        const bool aroundHiddenDocuments =
            std::all_of(record.children.begin(), record.children.end(), [&](const std::string& path) {
                const AtspiObjectRecord* child = keptRecord(prefix, path);
                return child && !child->gone &&
                       (AtspiMapping::isDocument(static_cast<int>(child->role)) ||
                        child->role == ATSPI_ROLE_INTERNAL_FRAME) &&
                       !drawn(*child, prefix, false);
            });
        if (aroundHiddenDocuments) return false;
    }
    return *told;
}

std::optional<std::string> AtspiAccessibility::chosenItem(const AtspiObjectRecord& comboBox,
                                                          const std::string& prefix) const {
    // The items are the combo box's children or those of the list it holds.
    for (const std::string& path : comboBox.children) {
        const AtspiObjectRecord* child = keptRecord(prefix, path);
        if (!child || child->gone) continue;
        if (child->has(ATSPI_STATE_SELECTED) && !child->name.empty()) return child->name;
        if (child->role != ATSPI_ROLE_MENU && child->role != ATSPI_ROLE_LIST && child->role != ATSPI_ROLE_LIST_BOX) {
            continue;
        }
        for (const std::string& itemPath : child->children) {
            const AtspiObjectRecord* item = keptRecord(prefix, itemPath);
            if (item && !item->gone && item->has(ATSPI_STATE_SELECTED) && !item->name.empty()) return item->name;
        }
    }
    return std::nullopt;
}

bool AtspiAccessibility::contentHoisted(const AtspiObjectRecord& tab, const std::string& prefix) const {
    if (tab.role != ATSPI_ROLE_PAGE_TAB || tab.children.empty()) return false;
    return std::all_of(tab.children.begin(), tab.children.end(),
                       [&](const std::string& path) { return keptRecord(prefix, path) != nullptr; });
}

std::vector<std::string> AtspiAccessibility::shownChildren(const AtspiObjectRecord& record,
                                                           const std::string& prefix) const {
    // A notebook draws the selected tab's page alone; the others keep their size and read as scrolled out of
    // view, so only the tab tells.
    if (record.role == ATSPI_ROLE_PAGE_TAB && (!record.has(ATSPI_STATE_SELECTED) || contentHoisted(record, prefix))) {
        return {};
    }
    auto shown = [&](const std::string& path) {
        // A child not read yet (past the subtree's limit) is listed: its own read tells more.
        const AtspiObjectRecord* child = keptRecord(prefix, path);
        return !child || child->gone || drawn(*child, prefix);
    };
    std::vector<std::string> listed;
    listed.reserve(record.children.size());
    std::copy_if(record.children.begin(), record.children.end(), std::back_inserter(listed), shown);
    if (record.role != ATSPI_ROLE_PAGE_TAB_LIST) return listed;
    const size_t tabs = listed.size();
    for (size_t i = 0; i < tabs; ++i) {
        const AtspiObjectRecord* tab = keptRecord(prefix, listed[i]);
        if (!tab || !tab->has(ATSPI_STATE_SELECTED) || !contentHoisted(*tab, prefix)) continue;
        std::copy_if(tab->children.begin(), tab->children.end(), std::back_inserter(listed), shown);
    }
    return listed;
}

AXError AtspiAccessibility::answer(const AtspiObjectRecord& record, AtspiAccessible* object, const AXElement& element,
                                   const std::string& attribute, AXValue& value) {
    if (record.gone) return AXError::invalidUIElement;
    AtspiObject* base = ATSPI_OBJECT(object);
    const std::string prefix = std::string(base->app && base->app->bus_name ? base->app->bus_name : "") + '\n';
    const AtspiRoleMapping& mapping = readsAs(record, prefix);
    const bool holdsInputs = mapping.atspiRole != static_cast<int>(record.role);
    auto fromStates = [&](auto&& read) {
        if (record.has(ATSPI_STATE_DEFUNCT)) return AXError::invalidUIElement;
        read();
        return AXError::success;
    };
    if (attribute == "AXRole") {
        value = std::string(mapping.role);
    } else if (attribute == "AXSubrole") {
        if (!mapping.subrole) return AXError::noValue;
        value = std::string(mapping.subrole);
    } else if (attribute == "AXRoleDescription") {
        std::optional<std::string> description = AtspiMapping::roleDescription(mapping);
        if (!description) return AXError::attributeUnsupported;
        value = std::move(*description);
    } else if (attribute == "AXTitle") {
        // A label's words are its value; its name repeats them and would make a label that mentions a password
        // read as a secret field. Labels that hold inputs read as a group, named by their words.
        const bool wordsAreValue = std::strcmp(mapping.role, "AXStaticText") == 0 && record.textState &&
                                   !record.textState->text.empty();
        if (wordsAreValue) return AXError::noValue;
        value = holdsInputs && record.name.empty() && record.textState ? wordsOf(record.textState->text) : record.name;
    } else if (attribute == "AXDescription") {
        value = record.description;
    } else if (attribute == "AXEnabled") {
        return fromStates([&] { value = record.has(ATSPI_STATE_SENSITIVE); });
    } else if (attribute == "AXFocused") {
        return fromStates([&] { value = record.has(ATSPI_STATE_FOCUSED); });
    } else if (attribute == "AXSelected") {
        return fromStates([&] { value = record.has(ATSPI_STATE_SELECTED); });
    } else if (attribute == "AXExpanded") {
        if (!record.has(ATSPI_STATE_EXPANDABLE)) return AXError::attributeUnsupported;
        return fromStates([&] { value = record.has(ATSPI_STATE_EXPANDED); });
    } else if (attribute == "AXMinimized") {
        return fromStates([&] { value = record.has(ATSPI_STATE_ICONIFIED); });
    } else if (attribute == "AXMain") {
        return fromStates([&] { value = record.has(ATSPI_STATE_ACTIVE); });
    } else if (attribute == "AXPosition" || attribute == "AXSize") {
        if (!record.interfaces.component) return AXError::attributeUnsupported;
        if (!record.extents) return AXError::noValue;
        const auto& [x, y, width, height] = *record.extents;
        if (attribute == "AXPosition") value = CGPoint{static_cast<double>(x), static_cast<double>(y)};
        else value = CGSize{static_cast<double>(width), static_cast<double>(height)};
    } else if (attribute == "AXValue") {
        if (holdsInputs) return AXError::attributeUnsupported;
        if (AtspiMapping::checkedIsValue(mapping, record.has(ATSPI_STATE_CHECKABLE))) {
            return fromStates([&] {
                const bool on = record.has(ATSPI_STATE_CHECKED) || record.has(ATSPI_STATE_PRESSED) ||
                                (record.role == ATSPI_ROLE_PAGE_TAB && record.has(ATSPI_STATE_SELECTED));
                value = static_cast<int64_t>(record.has(ATSPI_STATE_INDETERMINATE) ? 2 : on ? 1 : 0);
            });
        }
        const bool textShown = record.interfaces.text && record.textState && !record.textState->text.empty();
        if (record.role == ATSPI_ROLE_COMBO_BOX && !textShown) {
            // A web page's drop-down list shows its chosen option, which only its (closed) list tells.
            if (std::optional<std::string> chosen = chosenItem(record, prefix)) {
                value = std::move(*chosen);
                return AXError::success;
            }
        }
        if (record.interfaces.value) {
            if (!record.current) return AXError::noValue;
            value = *record.current;
        } else if (record.interfaces.text) {
            if (!record.textState) return AXError::noValue;
            value = record.textState->text;
        } else {
            return AXError::attributeUnsupported;
        }
    } else if (attribute == "AXMinValue" || attribute == "AXMaxValue") {
        if (!record.interfaces.value) return AXError::attributeUnsupported;
        const std::optional<double>& bound = attribute == "AXMinValue" ? record.minimum : record.maximum;
        if (!bound) return AXError::noValue;
        value = *bound;
    } else if (attribute == "AXSelectedTextRange" || attribute == "AXNumberOfCharacters") {
        if (!record.interfaces.text) return AXError::attributeUnsupported;
        if (!record.textState) return AXError::noValue;
        const AtspiObjectRecord::Text& text = *record.textState;
        if (attribute == "AXSelectedTextRange" && !text.selectionRead) {
            AtspiObjectRecord full;  // a walk's record holds the text alone
            if (AXError failed = readObject(object, full); failed != AXError::success) return failed;
            return answer(full, object, element, attribute, value);
        }
        if (attribute == "AXNumberOfCharacters") {
            value = AtspiMapping::utf16Units(text.text, INT64_MAX);
        } else {
            int64_t start = text.selections > 0 ? text.selectionStart : text.caret;
            int64_t end = text.selections > 0 ? text.selectionEnd : text.caret;
            start = std::max<int64_t>(0, start);
            end = std::max(start, end);
            const int64_t location = AtspiMapping::utf16Units(text.text, start);
            value = AXRange{location, AtspiMapping::utf16Units(text.text, end) - location};
        }
    } else if (attribute == "AXURL") {
        if (!record.interfaces.hyperlink) return AXError::attributeUnsupported;
        if (!record.uri || record.uri->empty()) return AXError::noValue;
        value = AXURL{*record.uri};
    } else if (attribute == "AXChildren") {
        const std::vector<std::string> shown = shownChildren(record, prefix);
        AXValue::Array children;
        children.reserve(shown.size());
        for (const std::string& path : shown) {
            AtspiAccessible* child = _atspi_ref_accessible(base->app->bus_name, path.c_str());
            if (!child) continue;
            children.emplace_back(handle(child, element.pid));
            g_object_unref(child);
        }
        // Content another application draws inside this one (a plug in a socket) is read from that application
        // when the walk reaches it; a page tab's own children are its page, hidden or listed by the tab list.
        if (record.role != ATSPI_ROLE_PAGE_TAB) {
            for (const auto& [busName, path] : record.foreignChildren) {
                if (GObjectRef<AtspiAccessible> child(_atspi_ref_accessible(busName.c_str(), path.c_str())); child) {
                    children.emplace_back(handle(child.get(), element.pid));
                }
            }
            // GTK 3's socket lists no children yet counts its plug, which it gives by index alone.
            if (record.childrenRead && record.children.empty() && record.foreignChildren.empty() &&
                record.childCount > 0 && record.childCount <= maxEmbedded) {
                for (int32_t i = 0; i < record.childCount; ++i) {
                    DBusMessageRef call = AtspiBus::methodCall(object, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetChildAtIndex");
                    if (!call || !dbus_message_append_args(call.get(), DBUS_TYPE_INT32, &i, DBUS_TYPE_INVALID)) break;
                    DBusMessageRef reply;
                    if (AXError failed = AtspiBus::call(AtspiBus::connectionOf(object), call, timeoutMilliseconds_, reply);
                        failed != AXError::success) {
                        if (failed == AXError::cannotComplete) return failed;
                        break;
                    }
                    AtspiObjectReference embedded;
                    if (!AtspiBus::readReference(reply, embedded) || embedded.isNull() ||
                        embedded.busName == base->app->bus_name) {
                        continue;
                    }
                    if (GObjectRef<AtspiAccessible> child(
                            _atspi_ref_accessible(embedded.busName.c_str(), embedded.path.c_str()));
                        child) {
                        children.emplace_back(handle(child.get(), element.pid));
                    }
                }
            }
        }
        value = std::move(children);
    } else if (attribute == "AXParent" || attribute == "AXWindow" || attribute == "AXTopLevelUIElement") {
        return readAncestor(object, element, attribute, value);
    } else {
        return AXError::attributeUnsupported;
    }
    return AXError::success;
}

AXError AtspiAccessibility::readElement(AtspiAccessible* object, const AXElement& element,
                                        const std::string& attribute, AXValue& value) {
    // Ancestors are found by climbing from the object, so reading the object's own data first
    // would only add a wait.
    if (attribute == "AXParent" || attribute == "AXWindow" || attribute == "AXTopLevelUIElement") {
        return readAncestor(object, element, attribute, value);
    }
    // One attribute alone: the object's own calls all go out at once, which costs about what the one call the
    // attribute needs does. Such a read lists no children, so it is not kept for a walk.
    AtspiObjectRecord record;
    if (AXError failed = readObject(object, record); failed != AXError::success) return failed;
    return answer(record, object, element, attribute, value);
}

AXError AtspiAccessibility::readAncestor(AtspiAccessible* object, const AXElement& element,
                                         const std::string& attribute, AXValue& value) {
    const char* busName = ATSPI_OBJECT(object)->app ? ATSPI_OBJECT(object)->app->bus_name : nullptr;
    if (!busName) return AXError::invalidUIElement;
    GObjectRef<AtspiAccessible> current = GObjectRef<AtspiAccessible>::retain(object);
    for (size_t depth = 0; depth < ancestorLimit; ++depth) {
        DBusMessageRef reply;
        if (AXError failed = propertyOf(current.get(), "Parent", reply); failed != AXError::success) return failed;
        AtspiObjectReference reference;
        if (!AtspiBus::readReference(reply, reference) || reference.isNull()) return AXError::noValue;
        // An application's parent is the desktop, in the registry: the object is then the application itself.
        if (reference.busName != busName && !reference.busName.empty()) return AXError::noValue;
        GObjectRef<AtspiAccessible> parent(_atspi_ref_accessible(busName, reference.path.c_str()));
        if (!parent) return AXError::noValue;
        uint32_t parentRole = ATSPI_ROLE_INVALID;
        if (AXError failed = roleOf(parent.get(), parentRole); failed != AXError::success) return failed;
        if (parentRole == ATSPI_ROLE_APPLICATION) {
            if (attribute == "AXParent") {
                value = AXElement::application(element.pid);
                return AXError::success;
            }
            // `current` is the top-level window, unless the element is one itself.
            if (current.get() == object) return AXError::noValue;
            value = handle(current.get(), element.pid);
            return AXError::success;
        }
        if (attribute == "AXParent") {
            value = handle(parent.get(), element.pid);
            return AXError::success;
        }
        current = std::move(parent);
    }
    return AXError::noValue;
}

// Serves a single attribute and does not use the records kept for a walk, so the answer is current
// at the price of a read.
AXError AtspiAccessibility::copyAttributeValue(const AXElement& element, const std::string& attribute,
                                               AXValue& value) {
    std::lock_guard lock(mutex_);
    pumpEvents();
    if (element.kind == AXElement::Kind::systemWide) return readSystemWide(attribute, value);
    AXError error = AXError::success;
    AtspiAccessible* object = resolve(element, error);
    if (!object) return error;
    // The answer goes into a local first, so the caller's value is unchanged when the read fails.
    AXValue read;
    const AXError result = element.kind == AXElement::Kind::application
                               ? readApplication(object, element.pid, attribute, read)
                               : readElement(object, element, attribute, read);
    if (result == AXError::success) value = std::move(read);
    return result;
}

AXError AtspiAccessibility::copyAttributeNames(const AXElement& element, std::vector<std::string>& names) {
    std::lock_guard lock(mutex_);
    pumpEvents();
    if (element.kind == AXElement::Kind::systemWide) {
        names = {"AXRole", "AXFocusedApplication", "AXFocusedUIElement"};
        return AXError::success;
    }
    AXError error = AXError::success;
    AtspiAccessible* object = resolve(element, error);
    if (!object) return error;
    if (element.kind == AXElement::Kind::application) {
        names = {"AXRole", "AXTitle", "AXWindows", "AXChildren", "AXFocusedWindow", "AXMainWindow",
                 "AXFocusedUIElement", "AXFrontmost", "AXHidden"};
        return AXError::success;
    }
    // One read of the object (role, states and interfaces in one wait), bounded like every read.
    AtspiObjectRecord record;
    if (AXError failed = readObject(object, record); failed != AXError::success) return failed;
    if (record.gone) return AXError::invalidUIElement;
    const AtspiRole role = static_cast<AtspiRole>(record.role);
    const AtspiRoleMapping& mapping = role == ATSPI_ROLE_TEXT
                                          ? AtspiMapping::role(role, record.has(ATSPI_STATE_SINGLE_LINE))
                                          : AtspiMapping::role(role);
    std::vector<std::string> read{"AXRole", "AXTitle", "AXDescription", "AXEnabled", "AXFocused", "AXSelected",
                                  "AXChildren", "AXParent"};
    if (mapping.subrole) read.emplace_back("AXSubrole");
    if (AtspiMapping::roleDescription(mapping)) read.emplace_back("AXRoleDescription");
    if (record.has(ATSPI_STATE_EXPANDABLE)) read.emplace_back("AXExpanded");
    const bool checkedIsValue = AtspiMapping::checkedIsValue(mapping, record.has(ATSPI_STATE_CHECKABLE));
    if (isWindowRole(role)) {
        read.insert(read.end(), {"AXMinimized", "AXMain"});
    } else {
        read.insert(read.end(), {"AXWindow", "AXTopLevelUIElement"});
    }
    const AtspiObjectRecord::Interfaces& interfaces = record.interfaces;
    if (interfaces.component) read.insert(read.end(), {"AXPosition", "AXSize"});
    if (interfaces.value) read.insert(read.end(), {"AXMinValue", "AXMaxValue"});
    if (interfaces.text) read.insert(read.end(), {"AXSelectedTextRange", "AXNumberOfCharacters"});
    if (interfaces.hyperlink) read.emplace_back("AXURL");
    if (interfaces.value || interfaces.text || checkedIsValue || role == ATSPI_ROLE_COMBO_BOX) read.emplace_back("AXValue");
    names = std::move(read);
    return AXError::success;
}

// Returns the translated names that performAction accepts. An application that is running gets an
// empty list and success.
AXError AtspiAccessibility::copyActionNames(const AXElement& element, std::vector<std::string>& names) {
    std::lock_guard lock(mutex_);
    AXError error = AXError::success;
    AtspiAccessible* object = resolve(element, error);
    if (!object) return error;
    if (element.kind != AXElement::Kind::element) {
        names.clear();
        return AXError::success;
    }
    AtspiObjectRecord single;
    const AtspiObjectRecord* record = &single;
    // The empty attribute list limits the test to existence and age. Actions have a flag of their
    // own with the same rule: a record gives them once, and a second request reads the object
    // again.
    if (Entry* entry = freshEntry(object, {}); entry && !entry->actionsServed) {
        entry->actionsServed = true;
        record = &entry->record;
    } else if (AXError failed = readObject(object, single); failed != AXError::success) {
        return failed;
    }
    if (record->gone) return AXError::invalidUIElement;
    std::vector<std::string> read;
    for (const std::string& action : record->actions) {
        std::string name = AtspiMapping::actionName(action);
        // Names without a translation come out empty and are dropped. Two native actions may share
        // one translation; it is then listed once, at its first place.
        if (!name.empty() && std::find(read.begin(), read.end(), name) == read.end()) read.push_back(name);
    }
    names = std::move(read);
    return AXError::success;
}

// The path a walk takes: the first element triggers a subtree read, and its descendants are then
// found in `records_` as long as they are fresh and not yet served. Applications and the
// system-wide element have no records and use the general version of the base class.
AXError AtspiAccessibility::copyMultipleAttributeValues(const AXElement& element,
                                                        const std::vector<std::string>& attributes,
                                                        std::vector<AttributeAnswer>& answers) {
    std::lock_guard lock(mutex_);
    if (element.kind != AXElement::Kind::element) {
        return Accessibility::copyMultipleAttributeValues(element, attributes, answers);
    }
    pumpEvents();
    AXError error = AXError::success;
    AtspiAccessible* object = resolve(element, error);
    if (!object) return error;
    Entry* entry = freshEntry(object, attributes);
    if (!entry) {
        // The first element of an observation (or one it has not reached through a read subtree): it and its
        // subtree are read now, in one pipelined pass, and the walk below is answered from those records.
        if (AXError failed = readSubtree(object); failed != AXError::success) return failed;
        entry = &records_[recordKey(object)];
    }
    if (entry->record.gone) return AXError::invalidUIElement;
    std::vector<AttributeAnswer> read(attributes.size());
    for (size_t i = 0; i < attributes.size(); ++i) {
        read[i].error = answer(entry->record, object, element, attributes[i], read[i].value);
        // These two errors concern the whole element, so the request fails and `answers` stays
        // untouched. Others, such as noValue, belong to one attribute and are returned in its
        // place.
        if (read[i].error == AXError::cannotComplete || read[i].error == AXError::invalidUIElement) {
            return read[i].error;
        }
        // Marked only after the freshness test of the whole request, so the same attribute listed
        // twice in one request is answered twice from the same record.
        entry->served.push_back(attributes[i]);
    }
    answers = std::move(read);
    return AXError::success;
}

namespace {

/// Roles a toolkit nests inside a control for its look: a press on one is meant for the control around it.
bool passiveRole(uint32_t role) {
    switch (role) {
        case ATSPI_ROLE_LABEL:
        case ATSPI_ROLE_STATIC:
        case ATSPI_ROLE_IMAGE:
        case ATSPI_ROLE_ICON:
        case ATSPI_ROLE_FILLER:
            return true;
        default:
            return false;
    }
}

/// Controls whose value the application shows but the user does not set.
bool displaysValueOnly(uint32_t role) {
    return role == ATSPI_ROLE_PROGRESS_BAR || role == ATSPI_ROLE_LEVEL_BAR;
}

bool enabled(const AtspiObjectRecord& record) {
    return record.has(ATSPI_STATE_ENABLED) || record.has(ATSPI_STATE_SENSITIVE);
}

/// How a value write reaches the object, from what one read of it tells and whether its bridge applies text writes.
enum class ValueRoute { none, value, text, toggle };

ValueRoute valueRoute(const AtspiObjectRecord& record, bool bridgeAppliesTextWrites) {
    if (record.gone || !enabled(record)) return ValueRoute::none;
    const auto role = static_cast<AtspiRole>(record.role);
    const AtspiRoleMapping& mapping =
        role == ATSPI_ROLE_TEXT ? AtspiMapping::role(role, record.has(ATSPI_STATE_SINGLE_LINE)) : AtspiMapping::role(role);
    if (AtspiMapping::checkedIsValue(mapping, record.has(ATSPI_STATE_CHECKABLE))) {
        // A press turns a check box either way; it only ever turns a radio button or a tab on.
        const bool twoWay = role == ATSPI_ROLE_CHECK_BOX || role == ATSPI_ROLE_TOGGLE_BUTTON ||
                            role == ATSPI_ROLE_CHECK_MENU_ITEM;
        return twoWay && record.interfaces.action ? ValueRoute::toggle : ValueRoute::none;
    }
    if (record.interfaces.value && !displaysValueOnly(record.role)) return ValueRoute::value;
    if (bridgeAppliesTextWrites && record.interfaces.editableText && record.has(ATSPI_STATE_EDITABLE) &&
        !record.has(ATSPI_STATE_READ_ONLY)) {
        return ValueRoute::text;
    }
    return ValueRoute::none;
}

std::optional<double> numberOf(const AXValue& value) {
    if (const double* number = value.get<double>()) return *number;
    if (const int64_t* number = value.get<int64_t>()) return static_cast<double>(*number);
    if (const bool* flag = value.get<bool>()) return *flag ? 1.0 : 0.0;
    if (const std::string* text = value.get<std::string>()) {
        char* end = nullptr;
        const double parsed = std::strtod(text->c_str(), &end);
        if (!text->empty() && end && *end == '\0' && std::isfinite(parsed)) return parsed;
    }
    return std::nullopt;
}

}  // namespace

AXError AtspiAccessibility::isAttributeSettable(const AXElement& element, const std::string& attribute, bool& settable) {
    std::lock_guard lock(mutex_);
    AXError error = AXError::success;
    AtspiAccessible* object = resolve(element, error);
    if (!object) return error;
    settable = false;
    if (element.kind != AXElement::Kind::element) return AXError::success;
    if (attribute != "AXValue") return settableNow(object, attribute, settable);
    AtspiObjectRecord single;
    const AtspiObjectRecord* record = nullptr;
    if (AXError failed = settableRecord(object, "settable AXValue", single, record); failed != AXError::success) {
        return failed;
    }
    if (record->gone) return AXError::invalidUIElement;
    settable = valueRoute(*record, appliesTextWrites(object)) != ValueRoute::none;
    return AXError::success;
}

bool AtspiAccessibility::appliesTextWrites(AtspiAccessible* object) const { return bridgeOf(object).appliesTextWrites; }

AXError AtspiAccessibility::settableRecord(AtspiAccessible* object, const std::string& question,
                                          AtspiObjectRecord& single, const AtspiObjectRecord*& record) {
    // A walk or a recording asks right after the element's attributes: the record they were read from answers each
    // question once, as it answers the action names; a question asked again reads the element afresh.
    if (Entry* entry = freshEntry(object, {question})) {
        entry->served.push_back(question);
        record = &entry->record;
        return AXError::success;
    }
    record = &single;
    return readObject(object, single);
}

AXError AtspiAccessibility::settableNow(AtspiAccessible* object, const std::string& attribute, bool& settable) {
    const bool selectionOfChildren =
        attribute == "AXSelectedChildren" || attribute == "AXSelectedRows" || attribute == "AXSelectedCells";
    if (attribute != "AXFocused" && attribute != "AXSelected" && !selectionOfChildren) return AXError::success;
    AtspiObjectRecord single;
    const AtspiObjectRecord* found = nullptr;
    if (AXError failed = settableRecord(object, "settable " + attribute, single, found); failed != AXError::success) {
        return failed;
    }
    const AtspiObjectRecord& record = *found;
    if (record.gone) return AXError::invalidUIElement;
    if (!enabled(record)) return AXError::success;
    if (attribute == "AXFocused") {
        settable = record.interfaces.component && record.has(ATSPI_STATE_FOCUSABLE) &&
                   !isWindowRole(static_cast<AtspiRole>(record.role));
    } else if (selectionOfChildren) {
        settable = record.interfaces.selection;
    } else if (record.has(ATSPI_STATE_SELECTABLE)) {
        // Nothing of the element's record is read past this point: the parent's read may replace kept records.
        GObjectRef<AtspiAccessible> parent;
        if (AXError failed = parentOf(object, parent); failed != AXError::success) return failed;
        if (!parent) return AXError::success;
        // The interfaces an object offers do not change: a parent read moments ago answers for all its children.
        AtspiObjectRecord parentRecord;
        if (const Entry* kept = freshEntry(parent.get(), {})) {
            parentRecord = kept->record;
        } else if (AXError failed = readObject(parent.get(), parentRecord); failed != AXError::success) {
            return failed;
        }
        settable = !parentRecord.gone && parentRecord.interfaces.selection;
    }
    return AXError::success;
}

AXError AtspiAccessibility::setAttributeValue(const AXElement& element, const std::string& attribute,
                                              const AXValue& value) {
    std::lock_guard lock(mutex_);
    const TimedWrite timed(counters_);
    AXError error = AXError::success;
    AtspiAccessible* object = resolve(element, error);
    if (!object) return error;
    if (element.kind != AXElement::Kind::element) return AXError::attributeUnsupported;
    if (attribute == "AXSelectedTextRange") return setSelectedTextRange(object, value);
    if (attribute == "AXFocused") return grabFocus(object, value);
    if (attribute == "AXSelected") return setSelected(object, value);
    if (attribute == "AXSelectedChildren" || attribute == "AXSelectedRows" || attribute == "AXSelectedCells") {
        return setSelectedChildren(object, value);
    }
    if (attribute != "AXValue") return AXError::attributeUnsupported;
    AtspiObjectRecord record;
    if (AXError failed = readObject(object, record); failed != AXError::success) return failed;
    if (record.gone) return AXError::invalidUIElement;
    const ValueRoute route = valueRoute(record, appliesTextWrites(object));
    AXError written = AXError::attributeUnsupported;
    if (route == ValueRoute::value) {
        const std::optional<double> number = numberOf(value);
        if (!number) return AXError::illegalArgument;
        written = setCurrentValue(object, *number);
    } else if (route == ValueRoute::text) {
        const std::string* text = value.get<std::string>();
        if (!text) return AXError::illegalArgument;
        written = writeText(object, record, *text);
    } else if (route == ValueRoute::toggle) {
        const std::optional<double> number = numberOf(value);
        if (!number) return AXError::illegalArgument;
        const bool on = record.has(ATSPI_STATE_CHECKED) || record.has(ATSPI_STATE_PRESSED);
        if ((*number != 0) == on) return AXError::success;
        written = performOn(object, "AXPress");
    }
    if (written == AXError::success) records_.clear();
    return written;
}

AXError AtspiAccessibility::setCurrentValue(AtspiAccessible* object, double value) {
    DBusMessageRef message = AtspiBus::methodCall(object, DBUS_INTERFACE_PROPERTIES, "Set");
    if (!message) return AXError::invalidUIElement;
    DBusMessageIter iter, variant;
    const char* interface = ATSPI_DBUS_INTERFACE_VALUE;
    const char* property = "CurrentValue";
    const double current = value;
    dbus_message_iter_init_append(message.get(), &iter);
    if (!dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &interface) ||
        !dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &property) ||
        !dbus_message_iter_open_container(&iter, DBUS_TYPE_VARIANT, "d", &variant)) {
        return AXError::failure;
    }
    const bool appended = dbus_message_iter_append_basic(&variant, DBUS_TYPE_DOUBLE, &current);
    if (!dbus_message_iter_close_container(&iter, &variant) || !appended) return AXError::failure;
    DBusMessageRef reply;
    return AtspiBus::call(AtspiBus::connectionOf(object), message, timeoutMilliseconds_, reply);
}

AXError AtspiAccessibility::scrollToVisible(AtspiAccessible* object) {
    DBusMessageRef message = AtspiBus::methodCall(object, ATSPI_DBUS_INTERFACE_COMPONENT, "ScrollTo");
    if (!message) return AXError::invalidUIElement;
    const dbus_uint32_t anywhere = ATSPI_SCROLL_ANYWHERE;
    if (!dbus_message_append_args(message.get(), DBUS_TYPE_UINT32, &anywhere, DBUS_TYPE_INVALID)) return AXError::failure;
    DBusMessageRef reply;
    const AXError asked = AtspiBus::call(AtspiBus::connectionOf(object), message, timeoutMilliseconds_, reply);
    if (asked == AXError::cannotComplete || asked == AXError::invalidUIElement) return asked;
    if (bool done = false; asked == AXError::success && AtspiBus::readBoolean(reply, done) && done) return asked;

    // The bridge does not scroll it (GTK 3 answers false on a tree's cells): the scroll bar of the nearest scroll
    // pane around it moves until it is inside the pane's view.
    GObjectRef<AtspiAccessible> pane = GObjectRef<AtspiAccessible>::retain(object);
    for (size_t depth = 0;; ++depth) {
        GObjectRef<AtspiAccessible> parent;
        if (AXError failed = parentOf(pane.get(), parent); failed != AXError::success) return failed;
        if (!parent || depth == ancestorLimit) return AXError::actionUnsupported;
        uint32_t role = ATSPI_ROLE_INVALID;
        if (AXError failed = roleOf(parent.get(), role); failed != AXError::success) return failed;
        if (role == ATSPI_ROLE_APPLICATION || isWindowRole(static_cast<AtspiRole>(role))) {
            return AXError::actionUnsupported;
        }
        pane = std::move(parent);
        if (role == ATSPI_ROLE_SCROLL_PANE) break;
    }
    AtspiObjectRecord view;
    if (AXError failed = readObject(pane.get(), view); failed != AXError::success) return failed;
    std::vector<GObjectRef<AtspiAccessible>> children;
    if (AXError failed = childrenOf(pane.get(), children); failed != AXError::success) return failed;
    GObjectRef<AtspiAccessible> bar;
    for (const GObjectRef<AtspiAccessible>& child : children) {
        uint32_t role = ATSPI_ROLE_INVALID;
        uint64_t states = 0;
        if (roleOf(child.get(), role) != AXError::success || role != ATSPI_ROLE_SCROLL_BAR) continue;
        if (statesOf(child.get(), states) == AXError::success && (states >> ATSPI_STATE_VERTICAL & 1)) bar = child;
    }
    if (!bar || !view.extents || (*view.extents)[1] == INT32_MIN) return AXError::actionUnsupported;
    AtspiObjectRecord scale;
    if (AXError failed = readObject(bar.get(), scale); failed != AXError::success) return failed;
    if (!scale.current || !scale.minimum || !scale.maximum || !std::isfinite(*scale.current) ||
        !std::isfinite(*scale.minimum) || !std::isfinite(*scale.maximum) || *scale.minimum > *scale.maximum) {
        return AXError::actionUnsupported;
    }
    const double top = (*view.extents)[1], height = (*view.extents)[3], start = *scale.current;
    const double minimum = *scale.minimum, maximum = *scale.maximum, page = std::max(1.0, height * 0.9);
    double current = start;
    // Where the object has no place on the screen (scrolled out, so its distance is unknown), the view moves a page
    // at a time, down to the end and then from the beginning, until it shows; once it has a place, by its distance.
    bool wrapped = false;
    for (size_t step = 0; step < 1000; ++step) {
        AtspiObjectRecord target;
        if (AXError failed = readObject(object, target); failed != AXError::success) return failed;
        if (target.gone) return AXError::invalidUIElement;
        double next = current;
        if (target.extents && (*target.extents)[1] != INT32_MIN) {
            const double y = (*target.extents)[1], bottom = y + (*target.extents)[3];
            if (y >= top && bottom <= top + height) return AXError::success;
            next = current + (y < top || bottom - y > height ? y - top : bottom - (top + height));
        } else if (current >= maximum) {
            if (wrapped) return AXError::failure;
            wrapped = true;
            next = minimum;
        } else {
            next = current + page;
            if (wrapped && current < start && next >= start) return AXError::failure;
        }
        next = std::clamp(next, minimum, maximum);
        if (next == current) return AXError::failure;  // at the end of the view, still not inside it
        if (AXError failed = setCurrentValue(bar.get(), next); failed != AXError::success) return failed;
        current = next;
    }
    return AXError::failure;
}

AXError AtspiAccessibility::editableTextCall(AtspiAccessible* object, const char* method, int32_t position,
                                             std::variant<int32_t, const std::string*> argument) {
    DBusMessageRef message = AtspiBus::methodCall(object, ATSPI_DBUS_INTERFACE_EDITABLE_TEXT, method);
    if (!message) return AXError::invalidUIElement;
    const dbus_int32_t first = position;
    bool appended = false;
    if (const int32_t* end = std::get_if<int32_t>(&argument)) {
        const dbus_int32_t last = *end;
        appended = dbus_message_append_args(message.get(), DBUS_TYPE_INT32, &first, DBUS_TYPE_INT32, &last,
                                            DBUS_TYPE_INVALID);
    } else {
        const std::string& inserted = *std::get<const std::string*>(argument);
        const char* contents = inserted.c_str();
        const dbus_int32_t length = static_cast<dbus_int32_t>(
            bridgeOf(object).insertLengthInUtf16Units ? AtspiTextConversion::utf16Length(inserted) : inserted.size());
        appended = dbus_message_append_args(message.get(), DBUS_TYPE_INT32, &first, DBUS_TYPE_STRING, &contents,
                                            DBUS_TYPE_INT32, &length, DBUS_TYPE_INVALID);
    }
    if (!appended) return AXError::failure;
    DBusMessageRef reply;
    AXError written = AtspiBus::call(AtspiBus::connectionOf(object), message, timeoutMilliseconds_, reply);
    bool done = false;
    if (written == AXError::success && AtspiBus::readBoolean(reply, done) && !done) written = AXError::failure;
    return written;
}

AXError AtspiAccessibility::writeText(AtspiAccessible* object, const AtspiObjectRecord& record, const std::string& text) {
    // libdbus refuses text that is not UTF-8 by aborting: it is checked here first.
    if (!dbus_validate_utf8(text.c_str(), nullptr) || text.find('\0') != std::string::npos) {
        return AXError::illegalArgument;
    }
    // The part that changes is deleted and the new part inserted where they differ, as typing does: the rest of
    // the text (and what the application keeps with it, its marks and undo steps) stays. Only where the text read
    // is the application's to the character: nothing left out for embedded objects, nothing ill-formed replaced.
    const std::string* old = record.textState && record.textState->exact ? &record.textState->text : nullptr;
    if (old && old->size() < INT32_MAX && text.size() < INT32_MAX) {
        const AtspiTextConversion::Edit change = AtspiTextConversion::edit(*old, text);
        const int32_t start = change.start, end = change.end;
        const std::string& inserted = change.inserted;
        AXError edited = AXError::success;
        if (end > start) edited = editableTextCall(object, "DeleteText", start, end);
        if (edited == AXError::success && !inserted.empty()) edited = editableTextCall(object, "InsertText", start, &inserted);
        // A bridge that refuses an edit in place still gets the whole text.
        if (edited != AXError::failure && edited != AXError::attributeUnsupported) return edited;
    }
    DBusMessageRef message = AtspiBus::methodCall(object, ATSPI_DBUS_INTERFACE_EDITABLE_TEXT, "SetTextContents");
    if (!message) return AXError::invalidUIElement;
    const char* contents = text.c_str();
    if (!dbus_message_append_args(message.get(), DBUS_TYPE_STRING, &contents, DBUS_TYPE_INVALID)) return AXError::failure;
    DBusMessageRef reply;
    AXError written = AtspiBus::call(AtspiBus::connectionOf(object), message, timeoutMilliseconds_, reply);
    bool done = false;
    if (written == AXError::success && AtspiBus::readBoolean(reply, done) && !done) written = AXError::failure;
    return written;
}

AXError AtspiAccessibility::setSelectedTextRange(AtspiAccessible* object, const AXValue& value) {
    const AXRange* range = value.get<AXRange>();
    if (!range || range->location < 0 || range->length < 0) return AXError::illegalArgument;
    AtspiObjectRecord record;
    if (AXError failed = readObject(object, record); failed != AXError::success) return failed;
    if (record.gone) return AXError::invalidUIElement;
    if (!record.interfaces.text || !record.textState) return AXError::attributeUnsupported;
    // The seam counts UTF-16 units, the bridge characters: each end becomes the number of whole characters before
    // it (an end inside a surrogate pair counts the pair's character as before it only once it is past it).
    const std::string& text = record.textState->text;
    auto characters = [&](int64_t units) {
        int32_t count = 0;
        int64_t seen = 0;
        for (size_t at = 0; at < text.size();) {
            const auto lead = static_cast<unsigned char>(text[at]);
            const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            const int64_t width = length == 4 ? 2 : 1;
            if (seen + width > units) break;
            seen += width;
            ++count;
            at += length;
        }
        return count;
    };
    const int32_t start = characters(range->location);
    const int32_t end = characters(range->location + range->length);
    DBusMessageRef message = range->length == 0
                                 ? AtspiBus::methodCall(object, ATSPI_DBUS_INTERFACE_TEXT, "SetCaretOffset")
                                 : AtspiBus::methodCall(object, ATSPI_DBUS_INTERFACE_TEXT, "SetSelection");
    if (!message) return AXError::invalidUIElement;
    const dbus_int32_t first = 0;
    const bool appended = range->length == 0
                              ? dbus_message_append_args(message.get(), DBUS_TYPE_INT32, &start, DBUS_TYPE_INVALID)
                              : dbus_message_append_args(message.get(), DBUS_TYPE_INT32, &first, DBUS_TYPE_INT32, &start,
                                                         DBUS_TYPE_INT32, &end, DBUS_TYPE_INVALID);
    if (!appended) return AXError::failure;
    DBusMessageRef reply;
    AXError written = AtspiBus::call(AtspiBus::connectionOf(object), message, timeoutMilliseconds_, reply);
    bool done = false;
    if (written == AXError::success && AtspiBus::readBoolean(reply, done) && !done) {
        // A field without a selection yet has none to set: one is added instead.
        if (range->length == 0) return AXError::failure;
        DBusMessageRef add = AtspiBus::methodCall(object, ATSPI_DBUS_INTERFACE_TEXT, "AddSelection");
        if (!add || !dbus_message_append_args(add.get(), DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32, &end, DBUS_TYPE_INVALID)) {
            return AXError::failure;
        }
        written = AtspiBus::call(AtspiBus::connectionOf(object), add, timeoutMilliseconds_, reply);
        if (written == AXError::success && AtspiBus::readBoolean(reply, done) && !done) written = AXError::failure;
    }
    if (written == AXError::success) records_.clear();
    return written;
}

AXError AtspiAccessibility::grabFocus(AtspiAccessible* object, const AXValue& value) {
    const bool* focus = value.get<bool>();
    if (!focus) return AXError::illegalArgument;
    // Nothing takes the focus away without giving it to something else.
    if (!*focus) return AXError::attributeUnsupported;
    // A window gets the focus from the window manager. Firefox takes its frame's GrabFocus as moving the keyboard
    // focus onto the frame, away from the input that held it, so a window brought forward lost what was to be typed
    // into.
    uint32_t role = 0;
    if (AXError failed = roleOf(object, role); failed != AXError::success) return failed;
    if (isWindowRole(static_cast<AtspiRole>(role))) return AXError::attributeUnsupported;
    DBusMessageRef reply;
    AXError written = busCall(object, ATSPI_DBUS_INTERFACE_COMPONENT, "GrabFocus", reply);
    bool done = false;
    if (written == AXError::success && (!AtspiBus::readBoolean(reply, done) || !done)) written = AXError::failure;
    if (written == AXError::success) records_.clear();
    return written;
}

AXError AtspiAccessibility::indexInParent(AtspiAccessible* object, int32_t& index) {
    DBusMessageRef reply;
    if (AXError failed = busCall(object, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetIndexInParent", reply);
        failed != AXError::success) {
        return failed;
    }
    dbus_int32_t read = -1;
    if (!dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_INT32, &read, DBUS_TYPE_INVALID) || read < 0) {
        return AXError::failure;
    }
    index = read;
    return AXError::success;
}

AXError AtspiAccessibility::selectionCall(AtspiAccessible* container, const char* method, std::optional<int32_t> index) {
    DBusMessageRef message = AtspiBus::methodCall(container, ATSPI_DBUS_INTERFACE_SELECTION, method);
    if (!message) return AXError::invalidUIElement;
    if (index) {
        const dbus_int32_t child = *index;
        if (!dbus_message_append_args(message.get(), DBUS_TYPE_INT32, &child, DBUS_TYPE_INVALID)) return AXError::failure;
    }
    DBusMessageRef reply;
    if (AXError failed = AtspiBus::call(AtspiBus::connectionOf(container), message, timeoutMilliseconds_, reply);
        failed != AXError::success) {
        return failed;
    }
    bool done = false;
    return AtspiBus::readBoolean(reply, done) && done ? AXError::success : AXError::failure;
}

AXError AtspiAccessibility::tableCall(AtspiAccessible* container, const char* method, int32_t argument,
                                      DBusMessageRef& reply) {
    DBusMessageRef message = AtspiBus::methodCall(container, ATSPI_DBUS_INTERFACE_TABLE, method);
    if (!message) return AXError::invalidUIElement;
    const dbus_int32_t value = argument;
    if (!dbus_message_append_args(message.get(), DBUS_TYPE_INT32, &value, DBUS_TYPE_INVALID)) return AXError::failure;
    return AtspiBus::call(AtspiBus::connectionOf(container), message, timeoutMilliseconds_, reply);
}

AXError AtspiAccessibility::selectChildOf(AtspiAccessible* container, int32_t index, bool select) {
    const AXError selected = selectionCall(container, select ? "SelectChild" : "DeselectChild", index);
    if (selected != AXError::failure) return selected;
    // GTK 3's tree views refuse SelectChild when they have more than one column; their rows are selected through
    // the table instead.
    DBusMessageRef reply;
    if (tableCall(container, "GetRowAtIndex", index, reply) != AXError::success) return AXError::failure;
    dbus_int32_t row = -1;
    if (!dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_INT32, &row, DBUS_TYPE_INVALID) || row < 0) {
        return AXError::failure;
    }
    if (AXError failed = tableCall(container, select ? "AddRowSelection" : "RemoveRowSelection", row, reply);
        failed != AXError::success) {
        return failed;
    }
    bool done = false;
    return AtspiBus::readBoolean(reply, done) && done ? AXError::success : AXError::failure;
}

AXError AtspiAccessibility::setSelected(AtspiAccessible* object, const AXValue& value) {
    const std::optional<double> number = numberOf(value);
    if (!number) return AXError::illegalArgument;
    GObjectRef<AtspiAccessible> parent;
    if (AXError failed = parentOf(object, parent); failed != AXError::success) return failed;
    if (!parent) return AXError::attributeUnsupported;
    int32_t index = -1;
    if (AXError failed = indexInParent(object, index); failed != AXError::success) return failed;
    const AXError written = selectChildOf(parent.get(), index, *number != 0);
    if (written == AXError::success) records_.clear();
    return written;
}

AXError AtspiAccessibility::setSelectedChildren(AtspiAccessible* container, const AXValue& value) {
    const AXValue::Array* elements = value.get<AXValue::Array>();
    if (!elements) return AXError::illegalArgument;
    // Every element is checked to be the container's child before the selection changes at all.
    const char* busName = ATSPI_OBJECT(container)->app ? ATSPI_OBJECT(container)->app->bus_name : nullptr;
    if (!busName) return AXError::invalidUIElement;
    std::vector<int32_t> indexes;
    for (const AXValue& item : *elements) {
        const AXElement* element = item.get<AXElement>();
        AXError error = AXError::success;
        AtspiAccessible* child = element && element->kind == AXElement::Kind::element ? resolve(*element, error) : nullptr;
        if (!child) return AXError::illegalArgument;
        GObjectRef<AtspiAccessible> parent;
        if (AXError failed = parentOf(child, parent); failed != AXError::success) return failed;
        if (parent.get() != container) return AXError::illegalArgument;
        int32_t index = -1;
        if (AXError failed = indexInParent(child, index); failed != AXError::success) return failed;
        indexes.push_back(index);
    }
    AXError written = selectionCall(container, "ClearSelection", std::nullopt);
    for (size_t i = 0; i < indexes.size() && written == AXError::success; ++i) {
        written = selectChildOf(container, indexes[i], true);
    }
    records_.clear();
    return written;
}

AXError AtspiAccessibility::parentOf(AtspiAccessible* object, GObjectRef<AtspiAccessible>& parent) {
    parent = {};
    const char* busName = ATSPI_OBJECT(object)->app ? ATSPI_OBJECT(object)->app->bus_name : nullptr;
    if (!busName) return AXError::invalidUIElement;
    DBusMessageRef reply;
    if (AXError failed = propertyOf(object, "Parent", reply); failed != AXError::success) return failed;
    AtspiObjectReference reference;
    if (!AtspiBus::readReference(reply, reference) || reference.isNull()) return AXError::success;
    if (reference.busName != busName && !reference.busName.empty()) return AXError::success;
    parent = GObjectRef<AtspiAccessible>(_atspi_ref_accessible(busName, reference.path.c_str()));
    return AXError::success;
}

AXError AtspiAccessibility::actionIndex(AtspiAccessible* object, const std::string& actionName, int32_t& index,
                                        std::string* toolkitName) {
    index = -1;
    DBusMessageRef reply;
    const AXError listed = busCall(object, ATSPI_DBUS_INTERFACE_ACTION, "GetActions", reply);
    if (listed == AXError::attributeUnsupported) return AXError::success;  // no Action interface
    if (listed != AXError::success) return listed;
    DBusMessageIter iter, array;
    if (!dbus_message_iter_init(reply.get(), &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) {
        return AXError::failure;
    }
    dbus_message_iter_recurse(&iter, &array);
    for (int32_t i = 0; dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT; ++i) {
        DBusMessageIter fields;
        dbus_message_iter_recurse(&array, &fields);
        if (dbus_message_iter_get_arg_type(&fields) == DBUS_TYPE_STRING) {
            const char* name = nullptr;
            dbus_message_iter_get_basic(&fields, &name);
            if (name && AtspiMapping::wellFormedActionName(name) && AtspiMapping::actionName(name) == actionName) {
                index = i;
                if (toolkitName) *toolkitName = name;
                return AXError::success;
            }
        }
        dbus_message_iter_next(&array);
    }
    return AXError::success;
}

AXError AtspiAccessibility::doAction(AtspiAccessible* object, int32_t index) {
    DBusMessageRef message = AtspiBus::methodCall(object, ATSPI_DBUS_INTERFACE_ACTION, "DoAction");
    if (!message) return AXError::invalidUIElement;
    dbus_message_append_args(message.get(), DBUS_TYPE_INT32, &index, DBUS_TYPE_INVALID);
    DBusMessageRef reply;
    if (AXError failed = AtspiBus::call(AtspiBus::connectionOf(object), message, timeoutMilliseconds_, reply);
        failed != AXError::success) {
        return failed;
    }
    bool done = false;
    return AtspiBus::readBoolean(reply, done) && done ? AXError::success : AXError::failure;
}

AXError AtspiAccessibility::pressSelectsCell(AtspiAccessible* object, const std::string& toolkitName, bool& done) {
    done = false;
    if (!UnicodeText::caseInsensitiveEqual(toolkitName, "activate")) return AXError::success;
    AtspiObjectRecord record;
    if (AXError failed = readObject(object, record); failed != AXError::success) return failed;
    if (record.gone || record.role != ATSPI_ROLE_TABLE_CELL || !record.has(ATSPI_STATE_SELECTABLE)) {
        return AXError::success;
    }
    GObjectRef<AtspiAccessible> table;
    if (AXError failed = parentOf(object, table); failed != AXError::success) return failed;
    if (!table) return AXError::success;
    int32_t index = -1;
    if (AXError failed = indexInParent(object, index); failed != AXError::success) return failed;
    done = true;
    return selectChildOf(table.get(), index, true);
}

AXError AtspiAccessibility::performOn(AtspiAccessible* object, const std::string& actionName) {
    GObjectRef<AtspiAccessible> current = GObjectRef<AtspiAccessible>::retain(object);
    for (size_t depth = 0; depth < ancestorLimit; ++depth) {
        int32_t index = -1;
        std::string toolkitName;
        if (AXError failed = actionIndex(current.get(), actionName, index, &toolkitName); failed != AXError::success) {
            return failed;
        }
        if (index >= 0 && actionName == "AXPress") {
            bool selected = false;
            const AXError selecting = pressSelectsCell(current.get(), toolkitName, selected);
            if (selecting != AXError::success || selected) return selecting;
        }
        if (index >= 0) return doAction(current.get(), index);
        // Only a press goes on to the control around a passive part; anything else is the object's own.
        uint32_t role = ATSPI_ROLE_INVALID;
        if (AXError failed = roleOf(current.get(), role); failed != AXError::success) return failed;
        if (actionName != "AXPress" || !passiveRole(role)) return AXError::actionUnsupported;
        GObjectRef<AtspiAccessible> parent;
        if (AXError failed = parentOf(current.get(), parent); failed != AXError::success) return failed;
        if (!parent) return AXError::actionUnsupported;
        uint32_t parentRole = ATSPI_ROLE_INVALID;
        if (AXError failed = roleOf(parent.get(), parentRole); failed != AXError::success) return failed;
        // The window's edge: a press never leaves it.
        if (parentRole == ATSPI_ROLE_APPLICATION || isWindowRole(static_cast<AtspiRole>(parentRole))) {
            return AXError::actionUnsupported;
        }
        if (passiveRole(parentRole)) {
            current = std::move(parent);
            continue;
        }
        int32_t parentIndex = -1;
        if (AXError failed = actionIndex(parent.get(), actionName, parentIndex); failed != AXError::success) return failed;
        if (parentIndex >= 0) return doAction(parent.get(), parentIndex);
        return AXError::actionUnsupported;
    }
    return AXError::actionUnsupported;
}

AXError AtspiAccessibility::performAction(const AXElement& element, const std::string& actionName) {
    std::lock_guard lock(mutex_);
    const TimedWrite timed(counters_);
    AXError error = AXError::success;
    AtspiAccessible* object = resolve(element, error);
    if (!object) return error;
    if (element.kind != AXElement::Kind::element) return AXError::actionUnsupported;
    const AXError done = actionName == "AXScrollToVisible" ? scrollToVisible(object) : performOn(object, actionName);
    if (done == AXError::success) records_.clear();
    return done;
}

AXError AtspiAccessibility::copyElementAtPosition(const AXElement& application, CGPoint point, AXElement& element) {
    std::lock_guard lock(mutex_);
    pumpEvents();
    const int32_t pid = application.kind == AXElement::Kind::systemWide ? desktop_.activePid() : application.pid;
    AtspiAccessible* app = this->application(pid);
    if (!app) return AXError::invalidUIElement;
    dbus_int32_t x = static_cast<dbus_int32_t>(point.x), y = static_cast<dbus_int32_t>(point.y);
    const dbus_uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
    if (!bridges_.contains(ATSPI_OBJECT(app)->app->bus_name)) {
        GErrorHolder failure;
        const std::unique_ptr<char, decltype(&g_free)> toolkit(atspi_accessible_get_toolkit_name(app, failure.out()),
                                                               &g_free);
        if (!failure) bridges_[ATSPI_OBJECT(app)->app->bus_name] = AtspiBridgeCalls::forToolkit(toolkit ? toolkit.get() : "");
    }
    const bool relative = extentsRelativeToWindow(app);
    // A Component call at the point: its reply, or the error that ends the search (an unanswered call).
    auto atPoint = [&](AtspiAccessible* object, const char* method, DBusMessageRef& reply) {
        DBusMessageRef message = AtspiBus::methodCall(object, ATSPI_DBUS_INTERFACE_COMPONENT, method);
        if (!message) return AXError::invalidUIElement;
        dbus_message_append_args(message.get(), DBUS_TYPE_INT32, &x, DBUS_TYPE_INT32, &y, DBUS_TYPE_UINT32, &screen,
                                 DBUS_TYPE_INVALID);
        return AtspiBus::call(AtspiBus::connectionOf(object), message, timeoutMilliseconds_, reply);
    };
    std::vector<GObjectRef<AtspiAccessible>> windows;
    if (AXError listed = windowsOf(app, windows); listed != AXError::success) return listed;
    const char* busName = ATSPI_OBJECT(app)->app->bus_name;
    const dbus_int32_t screenX = x, screenY = y;
    for (const GObjectRef<AtspiAccessible>& window : windows) {
        DBusMessageRef reply;
        bool contains = false;
        if (relative) {
            // The application takes the point in its window's own coordinates, as it gives its extents.
            const std::optional<std::pair<int32_t, int32_t>> origin = windowOrigin(window.get(), pid);
            if (!origin) continue;
            x = static_cast<dbus_int32_t>(std::clamp<int64_t>(int64_t{screenX} - origin->first, INT32_MIN, INT32_MAX));
            y = static_cast<dbus_int32_t>(std::clamp<int64_t>(int64_t{screenY} - origin->second, INT32_MIN, INT32_MAX));
        }
        const AXError checked = atPoint(window.get(), "Contains", reply);
        if (checked == AXError::cannotComplete) return checked;
        if (checked != AXError::success || !AtspiBus::readBoolean(reply, contains) || !contains) continue;
        GObjectRef<AtspiAccessible> deepest = window;
        for (size_t depth = 0; depth < ancestorLimit; ++depth) {
            const AXError asked = atPoint(deepest.get(), "GetAccessibleAtPoint", reply);
            if (asked == AXError::cannotComplete) return asked;
            AtspiObjectReference inner;
            if (asked != AXError::success || !AtspiBus::readReference(reply, inner) || inner.isNull()) break;
            GObjectRef<AtspiAccessible> next(_atspi_ref_accessible(busName, inner.path.c_str()));
            if (!next || next.get() == deepest.get()) break;
            deepest = std::move(next);
        }
        element = handle(deepest.get(), pid);
        return AXError::success;
    }
    return AXError::noValue;
}

// Taken from the handle alone, without a lock or a bus call, so it also succeeds for a process
// that has already ended. The system-wide element belongs to no process.
AXError AtspiAccessibility::getPid(const AXElement& element, int32_t& pid) {
    if (element.kind == AXElement::Kind::systemWide) return AXError::illegalArgument;
    pid = element.pid;
    return AXError::success;
}

AXError AtspiAccessibility::getWindow(const AXElement& element, uint32_t& windowNumber) {
    std::lock_guard lock(mutex_);
    AXError error = AXError::success;
    AtspiAccessible* object = resolve(element, error);
    if (!object) return error;
    if (element.kind != AXElement::Kind::element) return AXError::attributeUnsupported;
    GObjectRef<AtspiAccessible> window = GObjectRef<AtspiAccessible>::retain(object);
    uint32_t role = ATSPI_ROLE_INVALID;
    if (AXError failed = roleOf(object, role); failed != AXError::success) return failed;
    if (!isWindowRole(static_cast<AtspiRole>(role))) {
        AXValue top;
        if (AXError failed = readAncestor(object, element, "AXTopLevelUIElement", top); failed != AXError::success) {
            return failed;
        }
        const AXElement* topElement = top.get<AXElement>();
        AtspiAccessible* topObject = topElement ? resolve(*topElement, error) : nullptr;
        if (!topObject) return AXError::noValue;
        window = GObjectRef<AtspiAccessible>::retain(topObject);
    }
    AtspiObjectRecord record;
    if (AXError failed = readObject(window.get(), record); failed != AXError::success) return failed;
    if (record.gone) return AXError::invalidUIElement;
    std::vector<X11ClientWindow> owned = desktop_.clientWindows();
    std::erase_if(owned, [&](const X11ClientWindow& candidate) { return candidate.pid != element.pid; });
    auto unique = [&](auto&& matches) -> std::optional<uint32_t> {
        std::optional<uint32_t> found;
        for (const X11ClientWindow& candidate : owned) {
            if (!matches(candidate)) continue;
            if (found) return std::nullopt;
            found = candidate.id;
        }
        return found;
    };
    constexpr double tolerance = 2;
    std::optional<uint32_t> found;
    if (record.extents) {
        // Named, not bound: clang 14, the fuzz build's compiler, refuses a structured binding captured by a lambda.
        const std::array<int32_t, 4> frame = *record.extents;
        found = unique([&](const X11ClientWindow& candidate) {
            return std::fabs(candidate.bounds.minX() - frame[0]) <= tolerance &&
                   std::fabs(candidate.bounds.minY() - frame[1]) <= tolerance &&
                   std::fabs(candidate.bounds.width() - frame[2]) <= tolerance &&
                   std::fabs(candidate.bounds.height() - frame[3]) <= tolerance;
        });
    }
    if (!found && !record.name.empty()) {
        found = unique([&](const X11ClientWindow& candidate) { return candidate.title == record.name; });
    }
    if (!found) return AXError::noValue;
    windowNumber = *found;
    return AXError::success;
}

}  // namespace corvane

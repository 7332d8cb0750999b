#include "ComputerUseMacOS/platform/native/AtspiObjectReads.hpp"

#include <atspi/atspi-constants.h>
#include <dbus/dbus.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <iterator>
#include <string_view>
#include <utility>

#include "ComputerUseMacOS/platform/native/AtspiDirectConnection.hpp"
#include "ComputerUseMacOS/platform/native/AtspiMapping.hpp"
#include "ComputerUseMacOS/platform/native/AtspiTextConversion.hpp"
#include "ComputerUseMacOS/platform/native/NativeReferences.hpp"

namespace corvane {
namespace {

constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";
/// Where a bridge keeps its application object (with the Application interface that names the toolkit).
constexpr const char* applicationPath = "/org/a11y/atspi/accessible/root";

/// Roles that decide whether an object's text is shown or redacted: an entry becomes a password entry when it
/// starts hiding its text. They are asked on every read rather than taken from an earlier one, so that a missed
/// announcement cannot show a secret.
bool decidesSecrecy(uint32_t role) {
    return role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_PASSWORD_TEXT || role == ATSPI_ROLE_ENTRY;
}

/// How many children a container must have for its list to be kept between reads: listing fewer costs the
/// toolkit next to nothing, and a kept list could miss a reorder within the frame that lays it out.
constexpr size_t keptChildrenMinimum = 64;
/// How long a kept list is used at most: a reorder among children that are not on the screen shows in no place.
constexpr auto keptChildrenLifetime = std::chrono::seconds(2);

/// Whether the children that were read and are on the screen lie one after another in the order of `children`,
/// by rows (top to bottom, then left to right) or by columns: what a box, a list or a grid shows. A toolkit may
/// reorder children without announcing it, and their places then give it away. Children that went away fail the
/// test; those without a place (scrolled out of view, hidden) tell nothing.
bool inScreenOrder(const std::vector<std::string>& children,
                   const std::unordered_map<std::string, AtspiObjectRecord>& read) {
    bool byRows = true, byColumns = true;
    const std::array<int32_t, 4>* previous = nullptr;
    for (const std::string& child : children) {
        const auto found = read.find(child);
        if (found == read.end()) continue;  // past the read's limit
        const AtspiObjectRecord& record = found->second;
        if (record.gone) return false;
        if (!record.extents || (*record.extents)[0] == INT32_MIN || (*record.extents)[1] == INT32_MIN) continue;
        if (previous) {
            const auto [x, y, width, height] = *record.extents;
            const auto [px, py, pw, ph] = *previous;
            byRows &= py < y || (py == y && px <= x);
            byColumns &= px < x || (px == x && py <= y);
            if (!byRows && !byColumns) return false;
        }
        previous = &*record.extents;
    }
    return true;
}

/// What a reply answers; the object it belongs to is the record it was sent for.
enum class Call {
    role, state, interfaces, properties, name, description, childCount,  // an object's first calls
    children, extents, text, selections, selection, caret, valueCurrent, valueMinimum, valueMaximum, uri, actions,
    actionName, toolkit  // the rest, by interface; the application's toolkit
};

bool isFirstCall(Call kind) { return kind <= Call::childCount; }

/// A call's interface and method as the account of messages names them.
constexpr const char* callNames[] = {
    "Accessible.GetRole", "Accessible.GetState", "Accessible.GetInterfaces", "Properties.GetAll(Accessible)",
    "Properties.Get(Accessible.Name)", "Properties.Get(Accessible.Description)",
    "Properties.Get(Accessible.ChildCount)", "Accessible.GetChildren", "Component.GetExtents", "Text.GetText",
    "Text.GetNSelections", "Text.GetSelection", "Properties.Get(Text.CaretOffset)",
    "Properties.Get(Value.CurrentValue)", "Properties.Get(Value.MinimumValue)", "Properties.Get(Value.MaximumValue)",
    "Hyperlink.GetURI", "Action.GetActions", "Action.GetName", "Properties.Get(Application.ToolkitName)"};
static_assert(std::size(callNames) == AtspiObjectReads::callKinds &&
              static_cast<size_t>(Call::toolkit) + 1 == AtspiObjectReads::callKinds);

std::string stringAt(DBusWireReader value) {
    std::string_view text;
    if (value.type() != 's' && value.type() != 'o') return {};
    value.read(text);
    return std::string(text);
}

int32_t intAt(DBusWireReader value) {
    int32_t number = 0;
    value.read(number);
    return number;
}

uint32_t uintAt(DBusWireReader value) {
    uint32_t number = 0;
    value.read(number);
    return number;
}

std::optional<double> doubleAt(DBusWireReader value) {
    double number = 0;
    if (!value.read(number)) return std::nullopt;
    return number;
}

/// The value inside the variant a `Properties.Get` answers (the value itself when it is no variant).
DBusWireReader variantValue(DBusWireReader value) {
    DBusWireReader inside;
    if (value.type() == 'v' && value.enter(inside)) return inside;
    return value;
}

/// Calls `each(key, value)` for every entry of an a{sv} dictionary.
template <typename Each>
void forEachProperty(DBusWireReader dictionary, Each&& each) {
    DBusWireReader entries, entry, value;
    if (dictionary.type() != 'a' || !dictionary.enter(entries)) return;
    while (entries.type() == '{' && entries.enter(entry)) {
        std::string_view key;
        if (entry.read(key) && entry.type() == 'v' && entry.enter(value)) each(key, value);
    }
}

/// Calls `each(fields)` for every struct of an array of structs.
template <typename Each>
void forEachStruct(DBusWireReader array, Each&& each) {
    DBusWireReader items, fields;
    if (array.type() != 'a' || !array.enter(items)) return;
    while (items.type() == '(' && items.enter(fields)) each(fields);
}

void readReply(const DBusWireMessage& reply, Call kind, int32_t index, const std::string& ownBusName,
               AtspiObjectRecord& record) {
    DBusWireReader iter(reply);
    switch (kind) {
    case Call::toolkit:
        break;  // the exchange's caller reads it
    case Call::name:
        record.name = stringAt(variantValue(iter));
        break;
    case Call::description:
        record.description = stringAt(variantValue(iter));
        break;
    case Call::childCount:
        record.childCount = intAt(variantValue(iter));
        break;
    case Call::role:
        record.role = uintAt(iter);
        record.roleRead = true;
        break;
    case Call::state: {
        DBusWireReader words;
        if (iter.type() != 'a' || !iter.enter(words)) break;
        uint32_t word = 0;
        for (int shift = 0; shift < 64 && words.read(word); shift += 32) {
            record.states |= static_cast<uint64_t>(word) << shift;
        }
        break;
    }
    case Call::interfaces: {
        DBusWireReader names;
        if (iter.type() != 'a' || !iter.enter(names)) break;
        record.interfacesRead = true;
        for (std::string_view name; names.read(name);) {
            AtspiObjectRecord::Interfaces& has = record.interfaces;
            has.component |= name == "org.a11y.atspi.Component";
            has.text |= name == "org.a11y.atspi.Text";
            has.value |= name == "org.a11y.atspi.Value";
            has.hyperlink |= name == "org.a11y.atspi.Hyperlink";
            has.editableText |= name == "org.a11y.atspi.EditableText";
            has.action |= name == "org.a11y.atspi.Action";
            has.selection |= name == "org.a11y.atspi.Selection";
        }
        break;
    }
    case Call::properties:
        forEachProperty(iter, [&](std::string_view key, const DBusWireReader& value) {
            if (key == "Name") record.name = stringAt(value);
            else if (key == "Description") record.description = stringAt(value);
            else if (key == "ChildCount") record.childCount = intAt(value);
        });
        break;
    case Call::children:
        if (iter.type() != 'a') break;
        forEachStruct(iter, [&](DBusWireReader& reference) {
            std::string busName = stringAt(reference);
            reference.skip();
            std::string path = stringAt(reference);
            // A plug's content embedded by a socket lives in the plug's application, under that one's paths.
            if (busName.starts_with(':') && busName != ownBusName) {
                record.foreignChildren.emplace_back(std::move(busName), std::move(path));
            } else {
                record.children.push_back(std::move(path));
            }
        });
        record.childrenRead = true;
        break;
    case Call::extents: {
        DBusWireReader box;
        if (iter.type() != '(' || !iter.enter(box)) break;
        std::array<int32_t, 4> extents{};
        for (int32_t& field : extents) {
            field = intAt(box);
            box.skip();
        }
        record.extents = extents;
        break;
    }
    case Call::text:
        if (!record.textState) record.textState.emplace();
        record.textState->text = stringAt(iter);
        break;
    case Call::selections:
        if (!record.textState) record.textState.emplace();
        record.textState->selections = intAt(iter);
        break;
    case Call::selection:
        if (!record.textState) record.textState.emplace();
        record.textState->selectionStart = intAt(iter);
        iter.skip();
        record.textState->selectionEnd = intAt(iter);
        break;
    case Call::caret:
        if (!record.textState) record.textState.emplace();
        record.textState->caret = intAt(variantValue(iter));
        break;
    case Call::valueCurrent:
        record.current = doubleAt(variantValue(iter));
        break;
    case Call::valueMinimum:
        record.minimum = doubleAt(variantValue(iter));
        break;
    case Call::valueMaximum:
        record.maximum = doubleAt(variantValue(iter));
        break;
    case Call::actionName:
        if (index >= 0 && static_cast<size_t>(index) < record.actions.size()) {
            record.actions[static_cast<size_t>(index)] = stringAt(iter);
        }
        break;
    case Call::uri:
        record.uri = stringAt(iter);
        break;
    case Call::actions:
        forEachStruct(iter, [&](DBusWireReader& action) { record.actions.push_back(stringAt(action)); });
        break;
    }
}

/// An object being read, and how many of its first calls (role, states, interfaces, name) are unanswered.
struct Node {
    std::string path;
    AtspiObjectRecord* record = nullptr;
    int firstCallsLeft = 0;
    bool keptChildren = false;  ///< its children came from an earlier read
};

/// What an object's record shows, made safe to pass on: valid UTF-8, no U+FFFC in names and texts (the embedded
/// children it stands for are elements of their own; offsets into the text move with it), no garbled action
/// names.
void makeShowable(AtspiObjectRecord& record) {
    record.name = AtspiTextConversion::shownText(record.name);
    record.description = AtspiTextConversion::shownText(record.description);
    if (record.textState) {
        AtspiObjectRecord::Text& text = *record.textState;
        text.selectionStart = AtspiTextConversion::shownOffset(text.text, text.selectionStart);
        text.selectionEnd = AtspiTextConversion::shownOffset(text.text, text.selectionEnd);
        text.caret = AtspiTextConversion::shownOffset(text.text, text.caret);
        std::string shown = AtspiTextConversion::shownText(text.text);
        text.exact = shown == text.text;
        text.text = std::move(shown);
    }
    if (record.uri) *record.uri = AtspiTextConversion::validUtf8(*record.uri);
    std::erase_if(record.actions, [](const std::string& name) { return !AtspiMapping::wellFormedActionName(name); });
}

using Arguments = std::initializer_list<DBusWire::Argument>;

/// What an error answer means for the read: the application did not answer or has gone (the read ends), or
/// success: the call failed for its object alone (it went away, or the bridge lacks the method).
AXError errorOutcome(std::string_view name) {
    if (name == DBUS_ERROR_NO_REPLY || name == DBUS_ERROR_TIMEOUT || name == DBUS_ERROR_TIMED_OUT ||
        name == DBUS_ERROR_DISCONNECTED) {
        return AXError::cannotComplete;
    }
    if (name == DBUS_ERROR_SERVICE_UNKNOWN || name == DBUS_ERROR_NAME_HAS_NO_OWNER) return AXError::invalidUIElement;
    return AXError::success;
}

/// Calls in flight on one connection, answered as they come: the reader sends the next calls of an object as soon
/// as the answers they depend on are in, so the application always has calls to answer while the answers it
/// gave are read. The exchange keeps one timeout: the application must answer something within it.
class Exchange {
public:
    /// Takes every answer: `reply` is null for an error answer to a call whose failure only means that the
    /// object went away; `each` may send more.
    using Answer = std::function<void(Node& node, Call kind, int32_t index, const DBusWireMessage* reply)>;
    virtual ~Exchange() = default;
    /// Sends a call with its arguments; `index` says which of a list it asks for (an action's name by number).
    virtual bool send(Node& node, Call kind, const char* interface, const char* method, Arguments arguments = {},
                      int32_t index = 0) = 0;
    /// Hands every answer to `each` as it comes until no call is outstanding. The result is the first failure
    /// that ends the whole read: an application that answered nothing within the timeout or dropped the
    /// connection, or one that has gone.
    virtual AXError run(const Answer& each) = 0;
    /// Whether the read ended because the connection itself broke (rather than the application's silence).
    virtual bool connectionLost() const { return false; }
};

/// The exchange on libatspi's connection, through libdbus. Calls carry no timeout of their own (the library would
/// keep one timer per call, in a list it searches on every answer). Answers are read with the same parser as the
/// direct connection's, from their wire form.
class BusExchange final : public Exchange {
public:
    BusExchange(DBusConnection* bus, const std::string& busName, int timeout, uint64_t* sentByCall)
        : bus_(bus), busName_(busName), timeout_(timeout), sentByCall_(sentByCall) {}
    ~BusExchange() override {
        for (Pending& pending : pending_) {
            if (!pending.call) continue;
            dbus_pending_call_cancel(pending.call);
            dbus_pending_call_unref(pending.call);
        }
    }
    BusExchange(const BusExchange&) = delete;
    BusExchange& operator=(const BusExchange&) = delete;

    bool send(Node& node, Call kind, const char* interface, const char* method, Arguments arguments = {},
              int32_t index = 0) override {
        const DBusMessageRef message(
            dbus_message_new_method_call(busName_.c_str(), node.path.c_str(), interface, method));
        if (!message) return false;
        for (const DBusWire::Argument& argument : arguments) {
            const std::string text(argument.text);
            const char* string = text.c_str();
            const dbus_int32_t signedNumber = static_cast<dbus_int32_t>(argument.number);
            const dbus_uint32_t number = argument.number;
            const bool appended =
                argument.type == 's'   ? dbus_message_append_args(message.get(), DBUS_TYPE_STRING, &string, DBUS_TYPE_INVALID)
                : argument.type == 'i' ? dbus_message_append_args(message.get(), DBUS_TYPE_INT32, &signedNumber, DBUS_TYPE_INVALID)
                                       : dbus_message_append_args(message.get(), DBUS_TYPE_UINT32, &number, DBUS_TYPE_INVALID);
            if (!appended) return false;
        }
        DBusPendingCall* call = nullptr;
        if (!dbus_connection_send_with_reply(bus_, message.get(), &call, DBUS_TIMEOUT_INFINITE) || !call) return false;
        ++sentByCall_[static_cast<size_t>(kind)];
        Pending& pending = pending_.emplace_back(Pending{call, &node, kind, index, &answered_});
        ++outstanding_;
        return dbus_pending_call_set_notify(call, &BusExchange::completed, &pending, nullptr) != 0;
    }

    AXError run(const Answer& each) override {
        auto lastAnswer = std::chrono::steady_clock::now();
        while (outstanding_ > 0) {
            while (dbus_connection_get_dispatch_status(bus_) == DBUS_DISPATCH_DATA_REMAINS) {
                dbus_connection_dispatch(bus_);
            }
            if (!answered_.empty()) {
                std::vector<Pending*> answered;
                answered.swap(answered_);
                for (Pending* pending : answered) {
                    if (AXError failed = take(*pending, each); failed != AXError::success) return failed;
                }
                lastAnswer = std::chrono::steady_clock::now();
                continue;
            }
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lastAnswer);
            const int left = timeout_ - static_cast<int>(waited.count());
            if (left <= 0) return AXError::cannotComplete;
            if (!dbus_connection_read_write(bus_, left)) return AXError::cannotComplete;  // disconnected
        }
        return AXError::success;
    }

private:
    /// A call in flight: whose answer it awaits and what it asks.
    struct Pending {
        DBusPendingCall* call = nullptr;
        Node* node = nullptr;
        Call kind = Call::role;
        int32_t index = 0;
        std::vector<Pending*>* answered = nullptr;  ///< where its completion is noted
    };

    static void completed(DBusPendingCall*, void* data) {
        auto* pending = static_cast<Pending*>(data);
        pending->answered->push_back(pending);
    }

    AXError take(Pending& pending, const Answer& each) {
        const DBusMessageRef reply(dbus_pending_call_steal_reply(pending.call));
        dbus_pending_call_unref(pending.call);
        pending.call = nullptr;
        --outstanding_;
        if (!reply) return AXError::cannotComplete;
        if (dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_ERROR) {
            const AXError outcome = errorOutcome(dbus_message_get_error_name(reply.get()));
            if (outcome == AXError::success) each(*pending.node, pending.kind, pending.index, nullptr);
            return outcome;
        }
        char* bytes = nullptr;
        int length = 0;
        if (!dbus_message_marshal(reply.get(), &bytes, &length)) return AXError::failure;  // out of memory
        DBusWireMessage message;
        const bool parsed = DBusWire::parse(std::string_view(bytes, static_cast<size_t>(length)), message);
        each(*pending.node, pending.kind, pending.index, parsed ? &message : nullptr);
        dbus_free(bytes);
        return AXError::success;
    }

    DBusConnection* bus_;
    const std::string& busName_;
    int timeout_;
    uint64_t* sentByCall_;  ///< one count per Call
    std::deque<Pending> pending_;  ///< every call sent (addresses stay put: the library holds them)
    std::vector<Pending*> answered_;
    size_t outstanding_ = 0;
};

/// The exchange on the backend's own connection to the application: calls are queued and written together, and
/// answers matched to their calls by serial (late answers to an earlier read's calls, or anything else the
/// application sends, are passed over).
class DirectExchange final : public Exchange {
public:
    DirectExchange(AtspiDirectConnection& connection, const std::string& busName, int timeout, uint64_t* sentByCall)
        : connection_(connection), busName_(busName), timeout_(timeout), sentByCall_(sentByCall) {}

    bool send(Node& node, Call kind, const char* interface, const char* method, Arguments arguments = {},
              int32_t index = 0) override {
        const uint32_t serial = connection_.queue(busName_, node.path, interface, method,
                                                  std::span<const DBusWire::Argument>(arguments.begin(), arguments.size()));
        if (serial == 0) return false;
        if (pending_.empty()) firstSerial_ = serial;
        if (serial - firstSerial_ != pending_.size()) return false;  // serials of one read run on without a gap
        ++sentByCall_[static_cast<size_t>(kind)];
        pending_.push_back(Pending{&node, kind, index, false});
        ++outstanding_;
        return true;
    }

    AXError run(const Answer& each) override {
        auto deadline = AtspiDirectConnection::Clock::now() + std::chrono::milliseconds(timeout_);
        DBusWireMessage message;
        while (outstanding_ > 0) {
            switch (connection_.next(deadline, message)) {
            case AtspiDirectConnection::Next::timeout:
                return AXError::cannotComplete;
            case AtspiDirectConnection::Next::closed:
                lost_ = true;
                return AXError::cannotComplete;
            case AtspiDirectConnection::Next::message:
                break;
            }
            if ((message.type != DBusWireMessage::methodReturn && message.type != DBusWireMessage::error) ||
                !message.replySerial) {
                continue;
            }
            const uint32_t offset = *message.replySerial - firstSerial_;
            if (offset >= pending_.size() || pending_[offset].answered) continue;
            const Pending pending = pending_[offset];
            pending_[offset].answered = true;
            --outstanding_;
            deadline = AtspiDirectConnection::Clock::now() + std::chrono::milliseconds(timeout_);
            if (message.type == DBusWireMessage::error) {
                const AXError outcome = errorOutcome(message.errorName);
                if (outcome != AXError::success) return outcome;
                each(*pending.node, pending.kind, pending.index, nullptr);
            } else {
                each(*pending.node, pending.kind, pending.index, &message);
            }
        }
        return AXError::success;
    }

    bool connectionLost() const override { return lost_; }

private:
    struct Pending {
        Node* node = nullptr;
        Call kind = Call::role;
        int32_t index = 0;
        bool answered = false;
    };

    AtspiDirectConnection& connection_;
    const std::string& busName_;
    int timeout_;
    uint64_t* sentByCall_;
    std::deque<Pending> pending_;  ///< by serial, from the read's first
    uint32_t firstSerial_ = 0;
    size_t outstanding_ = 0;
    bool lost_ = false;
};

}  // namespace

uint64_t AtspiObjectReads::messagesSent() const {
    uint64_t sent = 0;
    for (uint64_t count : sentByCall_) sent += count;
    return sent;
}

std::map<std::string, uint64_t> AtspiObjectReads::messagesByMethod() const {
    std::map<std::string, uint64_t> counts;
    for (size_t kind = 0; kind < callKinds; ++kind) {
        if (sentByCall_[kind] > 0) counts[callNames[kind]] = sentByCall_[kind];
    }
    return counts;
}

AtspiBridgeCalls AtspiBridgeCalls::forToolkit(std::string_view toolkitName) {
    // Tried on each: GTK 3 ("gtk"), GTK 4 ("GTK"), Firefox ("Gecko"), Chromium and Electron ("Chromium").
    std::string lower(toolkitName);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    AtspiBridgeCalls calls;
    calls.batchedAccessibleProperties = lower == "gtk" || lower == "gecko" || lower == "chromium";
    calls.extentsRelativeToWindow = toolkitName == "GTK";  // GTK 4; GTK 3 names itself "gtk"
    calls.appliesTextWrites = lower != "gecko";
    calls.insertLengthInUtf16Units = lower == "qt";
    return calls;
}

AtspiObjectReads::AtspiObjectReads(DBusConnection* bus, std::string busName, int timeoutMilliseconds,
                                   std::unordered_map<std::string, AtspiKnownObject>& known, bool announcementsCurrent,
                                   std::optional<AtspiBridgeCalls>& bridge, AtspiDirectConnection* direct)
    : bus_(bus), busName_(std::move(busName)), timeoutMilliseconds_(timeoutMilliseconds), known_(known),
      announcementsCurrent_(announcementsCurrent), bridge_(bridge), direct_(direct) {}

bool AtspiObjectReads::applicationGone() {
    // The library may talk to an application over a connection of its own rather than through the bus: that one
    // closes when the application ends, and there is no bus to ask (the application would answer, or not).
    if (!dbus_connection_get_is_connected(bus_)) return true;
    if (!dbus_bus_get_unique_name(bus_)) return false;
    const DBusMessageRef message(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                                              "NameHasOwner"));
    const char* name = busName_.c_str();
    if (!message || !dbus_message_append_args(message.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) return false;
    DBusErrorHolder failure;
    const DBusMessageRef reply(
        dbus_connection_send_with_reply_and_block(bus_, message.get(), timeoutMilliseconds_, &failure.error));
    dbus_bool_t owned = TRUE;
    if (!reply || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_BOOLEAN, &owned, DBUS_TYPE_INVALID)) {
        return false;
    }
    return !owned;
}

AXError AtspiObjectReads::read(const std::string& rootPath, size_t limit,
                               std::unordered_map<std::string, AtspiObjectRecord>& out) {
    using Argument = DBusWire::Argument;
    const char* const accessibleName = accessibleInterface;
    const char* const textInterface = "org.a11y.atspi.Text";
    const char* const valueInterface = "org.a11y.atspi.Value";
    static const char* const accessibleProperties[] = {"Name", "Description", "ChildCount"};
    static const char* const valueProperties[] = {"CurrentValue", "MinimumValue", "MaximumValue"};

    // An object's first calls (role, states, interfaces, name with the child count) go out when it is reached;
    // the rest (children, extents, text, value, link, actions) once those answer, by the interfaces it has and
    // the children it counts; its children are reached when their list is in. Objects are reached breadth
    // first, in the order their parents' lists come, until `limit` are taken.
    // A walk reads what a tree shows (the text, not the selection in it); a single object is read in full.
    const bool walk = limit > 1;
    std::optional<DirectExchange> direct;
    std::optional<BusExchange> overBus;
    if (direct_ && direct_->isOpen()) {
        direct.emplace(*direct_, busName_, timeoutMilliseconds_, sentByCall_.data());
    } else {
        overBus.emplace(bus_, busName_, timeoutMilliseconds_, sentByCall_.data());
    }
    Exchange& exchange = direct ? static_cast<Exchange&>(*direct) : *overBus;
    std::deque<Node> nodes;
    size_t taken = 0;
    bool sent = true;

    // A bridge not known yet is asked for its toolkit first: it answers in order, so objects reached after the
    // first ones are read the way it is known to survive.
    Node application{applicationPath, nullptr, 0};
    if (!bridge_) {
        sent &= exchange.send(application, Call::toolkit, DBUS_INTERFACE_PROPERTIES, "Get",
                              {Argument::string("org.a11y.atspi.Application"), Argument::string("ToolkitName")});
    }

    auto reach = [&](const std::string& path) {
        auto [slot, added] = out.try_emplace(path);
        if (!added) return;  // a cycle or a child listed twice: read once
        ++taken;
        Node& node = nodes.emplace_back(Node{path, &slot->second, 0});
        AtspiObjectRecord& record = *node.record;
        const auto found = known_.find(path);
        const AtspiKnownObject* known = found == known_.end() ? nullptr : &found->second;
        auto firstCall = [&](Call kind, const char* interface, const char* method, Arguments arguments = {}) {
            ++node.firstCallsLeft;
            sent &= exchange.send(node, kind, interface, method, arguments);
        };
        if (announcementsCurrent_ && known && known->role) {
            record.role = *known->role;
        } else {
            firstCall(Call::role, accessibleName, "GetRole");
        }
        firstCall(Call::state, accessibleName, "GetState");
        if (known && known->interfaces) {
            record.interfaces = *known->interfaces;
        } else {
            firstCall(Call::interfaces, accessibleName, "GetInterfaces");
        }
        if (bridge_ && bridge_->batchedAccessibleProperties) {
            firstCall(Call::properties, DBUS_INTERFACE_PROPERTIES, "GetAll", {Argument::string(accessibleName)});
            return;
        }
        const Call propertyCalls[] = {Call::name, Call::description, Call::childCount};
        for (size_t i = 0; i < std::size(propertyCalls); ++i) {
            ++node.firstCallsLeft;
            sent &= exchange.send(node, propertyCalls[i], DBUS_INTERFACE_PROPERTIES, "Get",
                                  {Argument::string(accessibleName), Argument::string(accessibleProperties[i])});
        }
    };
    auto reachChildren = [&](const AtspiObjectRecord& record) {
        if (!walk) return;
        for (const std::string& child : record.children) {
            if (taken >= limit) break;
            reach(child);
        }
    };
    auto readRest = [&](Node& node) {
        AtspiObjectRecord& record = *node.record;
        if (record.gone) return;
        AtspiKnownObject* known = nullptr;
        if (record.interfacesRead || record.roleRead) {
            known = &known_[node.path];
            if (record.interfacesRead) known->interfaces = record.interfaces;
            if (record.roleRead && !decidesSecrecy(record.role)) known->role = record.role;
        } else if (const auto found = known_.find(node.path); found != known_.end()) {
            known = &found->second;
        }
        const AtspiObjectRecord::Interfaces& has = record.interfaces;
        if (has.component) {
            sent &= exchange.send(node, Call::extents, "org.a11y.atspi.Component", "GetExtents",
                                  {Argument::uint32(0)});  // in screen coordinates
        }
        if (has.text) {
            sent &= exchange.send(node, Call::text, textInterface, "GetText",
                                  {Argument::int32(0), Argument::int32(-1)});
        }
        if (has.text && !walk) {
            record.textState.emplace().selectionRead = true;
            sent &= exchange.send(node, Call::selections, textInterface, "GetNSelections");
            sent &= exchange.send(node, Call::selection, textInterface, "GetSelection", {Argument::int32(0)});
            sent &= exchange.send(node, Call::caret, DBUS_INTERFACE_PROPERTIES, "Get",
                                  {Argument::string(textInterface), Argument::string("CaretOffset")});
        }
        if (has.value) {
            // One property at a time on every bridge: Chromium's and Qt's end the application on the batch.
            const Call valueCalls[] = {Call::valueCurrent, Call::valueMinimum, Call::valueMaximum};
            for (size_t i = 0; i < std::size(valueCalls); ++i) {
                sent &= exchange.send(node, valueCalls[i], DBUS_INTERFACE_PROPERTIES, "Get",
                                      {Argument::string(valueInterface), Argument::string(valueProperties[i])});
            }
        }
        if (has.hyperlink) {
            sent &= exchange.send(node, Call::uri, "org.a11y.atspi.Hyperlink", "GetURI", {Argument::int32(0)});
        }
        if (has.action) sent &= exchange.send(node, Call::actions, "org.a11y.atspi.Action", "GetActions");
        if (record.childCount > 0) {
            if (announcementsCurrent_ && known && known->children &&
                known->children->size() == static_cast<size_t>(record.childCount) &&
                std::chrono::steady_clock::now() - known->childrenListed < keptChildrenLifetime) {
                record.children = *known->children;
                node.keptChildren = true;
                reachChildren(record);
            } else {
                sent &= exchange.send(node, Call::children, accessibleName, "GetChildren");
            }
        }
    };

    reach(rootPath);
    Node& root = nodes.front();
    AXError result = exchange.run([&](Node& node, Call kind, int32_t index, const DBusWireMessage* reply) {
        if (kind == Call::toolkit) {
            bridge_ = AtspiBridgeCalls::forToolkit(reply ? stringAt(variantValue(DBusWireReader(*reply))) : "");
            return;
        }
        AtspiObjectRecord& record = *node.record;
        if (reply) {
            readReply(*reply, kind, index, busName_, record);
        } else if (kind == Call::role || kind == Call::state) {
            record.gone = true;  // an unknown object: it went away since its parent listed it
        }
        if (kind == Call::children && record.childrenRead) reachChildren(record);
        if (kind == Call::actions && reply &&
            !std::all_of(record.actions.begin(), record.actions.end(), AtspiMapping::wellFormedActionName)) {
            // A garbled list (Firefox fills it with key bindings and labels): each name asked by its number.
            for (size_t i = 0; i < record.actions.size(); ++i) {
                const auto number = static_cast<int32_t>(i);
                sent &= exchange.send(node, Call::actionName, "org.a11y.atspi.Action", "GetName",
                                      {Argument::int32(number)}, number);
            }
        }
        if (isFirstCall(kind) && --node.firstCallsLeft == 0) {
            if (&node == &root && record.gone) return;
            readRest(node);
        }
    });
    if (direct && direct->connectionLost()) {
        // The application closed the connection or sent something malformed: it is closed for good, and the
        // read is made again on libatspi's connection, unless the application has ended.
        dbus_connection_read_write(bus_, 0);
        if (applicationGone()) return AXError::invalidUIElement;
        out.clear();
        return read(rootPath, limit, out);
    }
    if (!sent) return AXError::failure;
    if (result == AXError::success && root.record->gone) result = AXError::invalidUIElement;
    // An application that crashes in the middle of a read leaves its calls unanswered: that is no object gone
    // and no slow answer, but the application lost.
    if (result == AXError::cannotComplete && applicationGone()) result = AXError::invalidUIElement;
    if (result != AXError::success) return result;
    for (auto& entry : out) makeShowable(entry.second);

    // Lists of many children are kept while their children lie in the listed order; a kept list whose children
    // no longer do was reordered: it is forgotten and the read made again with the list as it is now.
    bool reordered = false;
    for (const Node& node : nodes) {
        const AtspiObjectRecord& record = *node.record;
        if (!node.keptChildren && !record.childrenRead) continue;
        const bool keep = record.children.size() >= keptChildrenMinimum && inScreenOrder(record.children, out);
        if (keep && record.childrenRead) {
            AtspiKnownObject& known = known_[node.path];
            known.children = record.children;
            known.childrenListed = std::chrono::steady_clock::now();
        } else if (!keep) {
            if (const auto found = known_.find(node.path); found != known_.end()) found->second.children.reset();
            reordered |= node.keptChildren;
        }
    }
    if (!reordered) return AXError::success;
    out.clear();
    return read(rootPath, limit, out);
}

}  // namespace corvane

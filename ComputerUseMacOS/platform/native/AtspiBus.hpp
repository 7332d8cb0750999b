#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ComputerUseMacOS/platform/native/NativeReferences.hpp"
#include "ComputerUseMacOSVocabulary/AXTypes.hpp"

struct _AtspiAccessible;

namespace corvane {

/// An object of an application on the accessibility bus, by the application's bus name and the object's path.
struct AtspiObjectReference {
    std::string busName;
    std::string path;
    /// The reference the bridges give for "no object".
    bool isNull() const { return path.empty() || path == "/org/a11y/atspi/null"; }
};

/// How the backend calls an application outside the batched reads: one method call at a time, each waiting at
/// most the messaging timeout. libatspi's own calls are not used for that: past their timeout they may answer
/// nothing without an error (a stopped application then looks like one without windows, after a full timeout
/// per call), and some of them drop their errors altogether. A call here is sent with a reply expected, awaited
/// until the answer or the timeout, and cancelled when the timeout passes; its failure says which of the two
/// things went wrong: the object or the application is gone (AXError::invalidUIElement), or the application did
/// not answer (AXError::cannotComplete). A caller that makes several calls for one request stops at the first
/// that went unanswered, so no request waits more than once on an application that stopped.
class AtspiBus {
public:
    /// A call to `interface`.`method` of the object; null when the object has no application.
    static DBusMessageRef methodCall(_AtspiAccessible* object, const char* interface, const char* method);
    /// The same to a reference's object.
    static DBusMessageRef methodCall(const AtspiObjectReference& object, const char* interface, const char* method);
    /// The connection for calls to the object's application (the direct one once libatspi has opened it, else
    /// the accessibility bus); null when it has none.
    static DBusConnection* connectionOf(_AtspiAccessible* object);

    /// Sends `message` on `connection` and awaits its answer for at most `timeoutMilliseconds`, cancelling the
    /// call when none came; `reply` takes the answer when the call succeeded.
    static AXError call(DBusConnection* connection, const DBusMessageRef& message, int timeoutMilliseconds,
                        DBusMessageRef& reply);
    /// A call's failure by the D-Bus error's name: gone (the object or its application), unanswered, a method the
    /// bridge does not offer (AXError::attributeUnsupported), or failed.
    static AXError classify(const char* errorName);

    /// Readers of the answers the backend asks for; each is false when the answer is not of that shape.
    static bool readUint32(const DBusMessageRef& reply, uint32_t& value);
    static bool readBoolean(const DBusMessageRef& reply, bool& value);
    /// An array of 32-bit words of bits (a state set) as one 64-bit set.
    static bool readStates(const DBusMessageRef& reply, uint64_t& states);
    /// One (so) reference, bare or in a variant (a property's value).
    static bool readReference(const DBusMessageRef& reply, AtspiObjectReference& reference);
    /// An array of (so) references.
    static bool readReferences(const DBusMessageRef& reply, std::vector<AtspiObjectReference>& references);
    /// A string, bare or in a variant.
    static bool readString(const DBusMessageRef& reply, std::string& value);
};

}  // namespace corvane

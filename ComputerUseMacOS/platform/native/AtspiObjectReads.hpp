#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ComputerUseMacOSVocabulary/AXTypes.hpp"

struct DBusConnection;

namespace corvane {

class AtspiDirectConnection;

/// How an application's bridge is read and written: bridges differ in the batched calls they survive (Qt's adaptor
/// crashes on `Properties.GetAll` of any interface, Chromium's aborts on `GetAll` of a slider's Value) and in the
/// writes they carry out.
struct AtspiBridgeCalls {
    /// Name, description and child count in one `Properties.GetAll` on the Accessible interface; else each of the
    /// three is asked with `Properties.Get`.
    bool batchedAccessibleProperties = false;
    /// Extents asked in screen coordinates come relative to the object's own top-level window: GTK 4 on X11 knows
    /// no place on the screen (it warns that the positions it reports will be wrong).
    bool extentsRelativeToWindow = false;
    /// The bridge applies EditableText's writes (`SetTextContents`, `InsertText`, `DeleteText`) to the text. Firefox's
    /// answers true to each, focused or not, its window active or not, in a page's input and its own address bar
    /// alike, and the text stays as it was: its fields then take text only as keys.
    bool appliesTextWrites = true;
    /// EditableText `InsertText`'s length counts UTF-16 units, not bytes (GTK's reading). Qt 5's bridge takes a
    /// byte length beyond the text's units as the length of the text it replaces ("hello" with "é", 2 bytes,
    /// inserted at 2 became "heé"), and one counted in characters cuts the text after an emoji short.
    bool insertLengthInUtf16Units = false;
    /// The calls for a bridge that names its toolkit so (`org.a11y.atspi.Application` `ToolkitName`; empty when
    /// it names none): the batch only for the toolkits it was tried on, a property at a time for the rest.
    static AtspiBridgeCalls forToolkit(std::string_view toolkitName);
};

/// What one accessible object answered: everything an observation reads of it, taken in one go.
struct AtspiObjectRecord {
    bool gone = false;  ///< the object no longer exists
    uint32_t role = 0;
    uint64_t states = 0;  ///< bit n is AtspiStateType n
    /// The interfaces it implements (fixed for an object's life: they come with its type).
    struct Interfaces {
        bool component = false, text = false, value = false, hyperlink = false, action = false, editableText = false,
             selection = false;
    };
    Interfaces interfaces;
    bool interfacesRead = false;  ///< the application listed them (rather than an earlier read)
    bool roleRead = false;        ///< the application told it (rather than an earlier read)
    std::string name, description;
    int32_t childCount = 0;
    std::vector<std::string> children;  ///< object paths, in the application's order
    bool childrenRead = false;          ///< the application listed them (rather than an earlier read)
    /// Children that live in another application (bus name, object path): a plug's content that a socket embeds.
    std::vector<std::pair<std::string, std::string>> foreignChildren;
    std::optional<std::array<int32_t, 4>> extents;  ///< x, y, width, height on the screen
    struct Text {
        Text() {}  // declared, so that clang takes it as constructible within the record already (for optional)
        std::string text;
        bool selectionRead = false;  ///< a walk reads the text alone; a single read also the selection
        int32_t selections = 0, selectionStart = 0, selectionEnd = 0, caret = 0;  ///< in code points
        /// The text is the application's as it gave it (nothing made showable in it), so that its code points
        /// are the bridge's character offsets.
        bool exact = true;
    };
    std::optional<Text> textState;
    std::optional<double> current, minimum, maximum;
    std::optional<std::string> uri;
    std::vector<std::string> actions;  ///< the toolkit's action names (well formed: garbled entries left out)

    bool has(int state) const { return state >= 0 && state < 64 && (states >> state) & 1; }
};

/// What is known of an application's object between reads, so that it is not asked again.
struct AtspiKnownObject {
    std::optional<AtspiObjectRecord::Interfaces> interfaces;  ///< fixed for the object's life
    /// Its role while the application has announced no change of it (the owner drops it on that event).
    std::optional<uint32_t> role;
    /// The children of a container of many, for a moment, while the application has announced none added or
    /// removed (the owner drops them on that event) and those on the screen lie in the listed order: a toolkit
    /// may list a container's children in time quadratic in their number (each one found by walking the list),
    /// so a wide container costs far more to list than everything else read of it.
    std::optional<std::vector<std::string>> children;
    std::chrono::steady_clock::time_point childrenListed;  ///< when the application listed them
};

/// Reads accessible objects of one application over the accessibility bus, many calls in flight at once: an
/// object's first calls (role, states, interfaces, name and description with the child count) go out when it is
/// reached, the rest (children, extents, text, value, link and actions, by its interfaces) as soon as those have
/// answered, and its children are reached as soon as their list is in. The application answers back to back
/// while its earlier answers are read, instead of waiting for several round trips per object. The calls are the
/// toolkit bridge's own (the ones its toolkit survives); the bridge offers no bulk read of its tree. What comes back
/// is made fit to show: valid UTF-8, names and texts without U+FFFC (offsets into a text moved to match), action
/// names asked one by one where the batched list is garbled.
class AtspiObjectReads {
public:
    /// `known` holds what is known of the application's objects read before, by object path, and takes what
    /// this read learns: an object's interfaces do not change (and paths are not reused), so they are asked
    /// once per object. Its role and its children are asked unless they are known and `announcementsCurrent`
    /// says that the application's announcements of changes up to now have been handled (the caller forgets a
    /// role or the children on their announcement); children are also asked again when their number, read with
    /// the name every time, differs from the kept list, and the whole read is made again when the children of a
    /// kept list no longer lie on the screen in its order (a reorder, which toolkits do not announce). A role
    /// that decides whether text is a secret is asked every time. `bridge` is what is known of the application's
    /// bridge: unknown, it is asked alongside the first calls, and objects reached before it answers are read the
    /// way every bridge survives. The calls go on `direct`, the backend's own connection to the application, while
    /// it is open, else on `bus` (libatspi's); a read whose direct connection breaks is made again on `bus`.
    AtspiObjectReads(DBusConnection* bus, std::string busName, int timeoutMilliseconds,
                     std::unordered_map<std::string, AtspiKnownObject>& known, bool announcementsCurrent,
                     std::optional<AtspiBridgeCalls>& bridge, AtspiDirectConnection* direct = nullptr);

    /// Reads `rootPath` and, when `limit` > 1, its descendants breadth first (in the order their parents' lists
    /// come) until `limit` objects are read (a walk: then the selection in a text is not read).
    /// An application that answers nothing for the timeout gives AXError::cannotComplete after that one timeout
    /// (the calls still unanswered are cancelled, not awaited in turn). An application that has gone gives
    /// AXError::invalidUIElement, also when it goes (or crashes) in the middle of the read. Objects that went away
    /// are read as gone.
    AXError read(const std::string& rootPath, size_t limit, std::unordered_map<std::string, AtspiObjectRecord>& out);

    /// Messages sent so far (each one is a method call the application answers).
    uint64_t messagesSent() const;
    /// The same, by interface and method ("Accessible.GetRole"), for an account of what a read costs.
    std::map<std::string, uint64_t> messagesByMethod() const;

    /// How many kinds of call a read sends.
    static constexpr size_t callKinds = 20;

private:
    /// Whether the application has gone: its connection closed, or its bus name has no owner any more.
    bool applicationGone();

    DBusConnection* bus_;
    std::string busName_;
    int timeoutMilliseconds_;
    std::unordered_map<std::string, AtspiKnownObject>& known_;
    bool announcementsCurrent_;
    std::optional<AtspiBridgeCalls>& bridge_;
    AtspiDirectConnection* direct_;
    std::array<uint64_t, callKinds> sentByCall_{};
};

}  // namespace corvane

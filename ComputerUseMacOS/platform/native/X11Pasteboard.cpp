#include "ComputerUseMacOS/platform/native/X11Pasteboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

/// One target this serves: its data as Xlib hands property data over (longs for format 32), with its type.
struct Served {
    Atom target = None;
    Atom type = None;
    int format = 8;
    std::shared_ptr<const std::string> data;
};

/// A large target being handed to one requestor in pieces (INCR): the next piece goes when it deletes the last.
struct OutgoingTransfer {
    Served served;
    size_t offset = 0;
    bool finished = false;  ///< the closing empty piece is out
    Clock::time_point lastStep;
};

/// One target being read from another owner.
struct Fetch {
    Atom target = None;
    size_t limit = 0;
    bool incremental = false;
    bool done = false;
    bool failed = false;
    Atom type = None;
    int format = 8;
    std::string data;
};

std::string utf8ToLatin1(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        unsigned codePoint = byte;
        size_t length = 1;
        if (byte >= 0xF0) length = 4;
        else if (byte >= 0xE0) length = 3;
        else if (byte >= 0xC0) length = 2;
        if (length == 2 && i + 1 < text.size()) codePoint = ((byte & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu);
        else if (length > 1) codePoint = 0x100;
        out.push_back(codePoint < 0x100 ? static_cast<char>(codePoint) : '?');
        i += length;
    }
    return out;
}

/// Targets that describe the selection or ask for side effects rather than hold its contents.
bool isMetaTarget(const std::string& name) {
    return name == "TARGETS" || name == "MULTIPLE" || name == "TIMESTAMP" || name == "SAVE_TARGETS" ||
           name == "DELETE" || name == "INSERT_SELECTION" || name == "INSERT_PROPERTY";
}

}  // namespace

struct X11Pasteboard::State {
    Display* display = nullptr;
    Window window = None;
    Atom clipboard = None, targets = None, utf8 = None, textPlain = None, incr = None, property = None,
         atomPair = None;
    int fixesEventBase = -1;
    size_t pieceBytes = 0;
    int wake[2] = {-1, -1};

    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    bool owned = false;
    int64_t changes = 0;
    std::optional<int64_t> clearedAt;  ///< the change count this's last clear made, until the next take
    int ownReleases = 0;               ///< notifications of this's own clears still to come
    std::vector<Served> contents;
    uint64_t reads = 0;  ///< transfers of this's contents completed
    uint64_t readsAtWrite = 0;
    bool awaitingReader = false;
    std::map<std::pair<Window, Atom>, OutgoingTransfer> transfers;
    std::optional<Fetch> fetch;
    /// The types and formats another owner answered with, by target name, to serve its data again as it was.
    std::map<std::string, std::pair<Atom, int>> savedTypes;
    bool savedIncompletely = false;  ///< a target of the last owner read refused, did not answer or was too large
    std::thread thread;

    void poke() const {
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = write(wake[1], &byte, 1);
    }

    std::string atomName(Atom atom) const {
        char* name = XGetAtomName(display, atom);
        if (!name) return {};
        std::string copy(name);
        XFree(name);
        return copy;
    }

    void run() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                handle(event);
            }
            expireTransfers();
            lock.unlock();
            pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
            constexpr int backstopMilliseconds = 100;
            poll(fds, 2, backstopMilliseconds);
            if (fds[1].revents & POLLIN) {
                char drained[64];
                while (read(wake[0], drained, sizeof drained) > 0) {
                }
            }
            lock.lock();
        }
    }

    void handle(const XEvent& event) {
        if (fixesEventBase >= 0 && event.type == fixesEventBase + XFixesSelectionNotify) {
            const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
            if (notify.selection == clipboard && notify.owner != window) {
                if (notify.owner == None && ownReleases > 0) {
                    --ownReleases;
                    return;
                }
                ++changes;
                owned = false;
                changed.notify_all();
            }
            return;
        }
        switch (event.type) {
        case SelectionClear:
            // With XFixes its notifications tell, in order with this's own takes; a loss reported late must not
            // undo a take made since.
            if (event.xselectionclear.selection == clipboard && fixesEventBase < 0) {
                if (owned) ++changes;
                owned = false;
                changed.notify_all();
            }
            break;
        case SelectionRequest: answer(event.xselectionrequest); break;
        case SelectionNotify: received(event.xselection); break;
        case PropertyNotify: propertyChanged(event.xproperty); break;
        default: break;
        }
    }

    const Served* servedFor(Atom target) const {
        for (const Served& s : contents)
            if (s.target == target) return &s;
        return nullptr;
    }

    void answer(const XSelectionRequestEvent& request) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        const Atom into = request.property != None ? request.property : request.target;
        if (owned && request.selection == clipboard) {
            if (request.target == targets) {
                std::vector<long> list{static_cast<long>(targets)};
                for (const Served& s : contents) list.push_back(static_cast<long>(s.target));
                XChangeProperty(display, request.requestor, into, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
                reply.property = into;
            } else if (const Served* served = servedFor(request.target)) {
                reply.property = into;
                if (served->format == 8 && served->data->size() > pieceBytes) {
                    const long size = static_cast<long>(served->data->size());
                    XSelectInput(display, request.requestor, PropertyChangeMask);
                    XChangeProperty(display, request.requestor, into, incr, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(&size), 1);
                    transfers[{request.requestor, into}] = OutgoingTransfer{*served, 0, false, Clock::now()};
                } else {
                    const int unit = served->format == 32 ? static_cast<int>(sizeof(long))
                                                          : served->format / 8;
                    XChangeProperty(display, request.requestor, into, served->type, served->format,
                                    PropModeReplace, reinterpret_cast<const unsigned char*>(served->data->data()),
                                    static_cast<int>(served->data->size() / static_cast<size_t>(unit)));
                    ++reads;
                    changed.notify_all();
                }
            }
        }
        XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(display);
    }

    void propertyChanged(const XPropertyEvent& event) {
        if (event.window == window) {
            if (event.atom == property && event.state == PropertyNewValue && fetch && fetch->incremental &&
                !fetch->done)
                readPiece();
            return;
        }
        if (event.state != PropertyDelete) return;
        const auto found = transfers.find({event.window, event.atom});
        if (found == transfers.end()) return;
        OutgoingTransfer& transfer = found->second;
        if (transfer.finished) {
            finishTransfer(found);
            return;
        }
        const std::string& data = *transfer.served.data;
        const size_t length = std::min(pieceBytes, data.size() - transfer.offset);
        XChangeProperty(display, event.window, event.atom, transfer.served.type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data.data() + transfer.offset),
                        static_cast<int>(length));
        transfer.offset += length;
        transfer.finished = length == 0;
        transfer.lastStep = Clock::now();
        if (transfer.finished) finishTransfer(found);
        XFlush(display);
    }

    void finishTransfer(std::map<std::pair<Window, Atom>, OutgoingTransfer>::iterator found) {
        const Window requestor = found->first.first;
        transfers.erase(found);
        ++reads;
        changed.notify_all();
        const bool more = std::any_of(transfers.begin(), transfers.end(),
                                      [&](const auto& entry) { return entry.first.first == requestor; });
        if (!more) XSelectInput(display, requestor, NoEventMask);
    }

    /// A requestor that stopped taking pieces (it quit, or its window went) is not waited for.
    void expireTransfers() {
        constexpr auto stalled = std::chrono::seconds(5);
        const auto now = Clock::now();
        for (auto it = transfers.begin(); it != transfers.end();) {
            if (now - it->second.lastStep > stalled) it = transfers.erase(it);
            else ++it;
        }
    }

    void received(const XSelectionEvent& event) {
        if (!fetch || fetch->done || event.requestor != window || event.target != fetch->target) return;
        if (event.property == None) {
            fetch->failed = fetch->done = true;
            changed.notify_all();
            return;
        }
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType, &type, &format, &count,
                           &after, &data);
        if (data) XFree(data);
        if (type == incr) {
            fetch->incremental = true;
            XDeleteProperty(display, window, property);
            XFlush(display);
            return;
        }
        readPiece();
    }

    /// Reads the property the owner answered into and appends it to the fetch; an empty piece of an incremental
    /// answer ends it.
    void readPiece() {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const long wholeProperty = static_cast<long>(fetch->limit / 4 + 1);
        const int status = XGetWindowProperty(display, window, property, 0, wholeProperty, True, AnyPropertyType,
                                              &type, &format, &count, &after, &data);
        XFlush(display);
        if (status != Success || type == None) {
            if (data) XFree(data);
            fetch->failed = fetch->done = true;
            changed.notify_all();
            return;
        }
        const size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
        const size_t bytes = count * unit;
        if (after > 0 || fetch->data.size() + bytes > fetch->limit) {
            fetch->failed = true;
        } else {
            fetch->data.append(reinterpret_cast<const char*>(data), bytes);
            fetch->type = type;
            fetch->format = format;
        }
        if (data) XFree(data);
        if (!fetch->incremental || count == 0 || fetch->failed) fetch->done = true;
        changed.notify_all();
    }

    /// Reads one target of the current owner: its data, type and format; none when it refused, was too large or
    /// did not answer in time.
    std::optional<Fetch> readTarget(std::unique_lock<std::mutex>& lock, Atom target, size_t limit,
                                    Clock::time_point by) {
        fetch.emplace();
        fetch->target = target;
        fetch->limit = limit;
        XDeleteProperty(display, window, property);
        XConvertSelection(display, clipboard, target, property, window, CurrentTime);
        XFlush(display);
        poke();
        // An incremental answer keeps the wait going as long as pieces keep coming.
        size_t seen = 0;
        auto deadline = by;
        while (!fetch->done) {
            if (changed.wait_until(lock, deadline) == std::cv_status::timeout && !fetch->done) {
                if (!fetch->incremental || fetch->data.size() == seen) break;
                seen = fetch->data.size();
                deadline = Clock::now() + std::chrono::seconds(1);
            }
        }
        std::optional<Fetch> result;
        if (fetch->done && !fetch->failed) result = std::move(*fetch);
        fetch.reset();
        return result;
    }

    /// Takes the selection for this's window; false when the server gave it to someone else. Right after this's
    /// own clear nobody took it from, the write belongs to the clear's change.
    bool take() {
        XSetSelectionOwner(display, clipboard, window, CurrentTime);
        const bool taken = XGetSelectionOwner(display, clipboard) == window;
        poke();
        if (!taken) return false;
        owned = true;
        if (!clearedAt || *clearedAt != changes) ++changes;
        clearedAt.reset();
        contents.clear();
        awaitingReader = false;
        return true;
    }

    /// Leaves the selection without an owner, as an empty clipboard is on X11 (any client may set that).
    void clear() {
        XSetSelectionOwner(display, clipboard, None, CurrentTime);
        XFlush(display);
        if (fixesEventBase >= 0) ++ownReleases;
        poke();
        owned = false;
        contents.clear();
        awaitingReader = false;
        clearedAt = ++changes;
    }
};

X11Pasteboard::X11Pasteboard() : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.display = XOpenDisplay(nullptr);
    if (!s.display) return;
    if (pipe2(s.wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        XCloseDisplay(s.display);
        s.display = nullptr;
        return;
    }
    const Window root = DefaultRootWindow(s.display);
    s.window = XCreateSimpleWindow(s.display, root, -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(s.display, s.window, PropertyChangeMask);
    s.clipboard = XInternAtom(s.display, "CLIPBOARD", False);
    s.targets = XInternAtom(s.display, "TARGETS", False);
    s.utf8 = XInternAtom(s.display, "UTF8_STRING", False);
    s.textPlain = XInternAtom(s.display, "text/plain;charset=utf-8", False);
    s.incr = XInternAtom(s.display, "INCR", False);
    s.property = XInternAtom(s.display, "CORVANE_CLIPBOARD_READ", False);
    // A piece well under the server's largest request, which also carries the request's own header.
    constexpr size_t requestHeaderBytes = 1024;
    s.pieceBytes = static_cast<size_t>(XMaxRequestSize(s.display)) * 4 - requestHeaderBytes;
    int errorBase = 0;
    if (XFixesQueryExtension(s.display, &s.fixesEventBase, &errorBase)) {
        XFixesSelectSelectionInput(s.display, root, s.clipboard,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
    } else {
        s.fixesEventBase = -1;
    }
    XFlush(s.display);
    s.thread = std::thread([&s] { s.run(); });
}

X11Pasteboard::~X11Pasteboard() {
    State& s = *state_;
    if (!s.display) return;
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
    }
    s.poke();
    s.thread.join();
    XDestroyWindow(s.display, s.window);
    XCloseDisplay(s.display);
    close(s.wake[0]);
    close(s.wake[1]);
}

std::vector<PasteboardItem> X11Pasteboard::items() {
    State& s = *state_;
    if (!s.display) return {};
    std::unique_lock lock(s.mutex);
    PasteboardItem item;
    if (s.owned) {
        for (const Served& served : s.contents) item.dataByType.emplace_back(s.atomName(served.target), *served.data);
        if (item.dataByType.empty()) return {};
        return {std::move(item)};
    }
    if (XGetSelectionOwner(s.display, s.clipboard) == None) {
        s.poke();
        return {};
    }
    const auto by = Clock::now() + std::chrono::seconds(2);
    s.savedTypes.clear();
    s.savedIncompletely = true;
    const std::optional<Fetch> offered = s.readTarget(lock, s.targets, 64 * 1024, by);
    if (!offered || offered->format != 32) return {};
    s.savedIncompletely = false;
    std::vector<Atom> listed;
    for (size_t at = 0; at + sizeof(long) <= offered->data.size(); at += sizeof(long)) {
        long atom = 0;
        std::copy_n(offered->data.data() + at, sizeof(long), reinterpret_cast<char*>(&atom));
        listed.push_back(static_cast<Atom>(atom));
    }
    size_t budget = savedBytesLimit;
    // An owner that lists many targets and answers none must not hold the request for long.
    const auto allBy = Clock::now() + std::chrono::seconds(3);
    for (const Atom target : listed) {
        const std::string name = s.atomName(target);
        if (name.empty() || isMetaTarget(name)) continue;
        if (Clock::now() >= allBy) {
            s.savedIncompletely = true;
            break;
        }
        std::optional<Fetch> got = s.readTarget(lock, target, budget, allBy);
        if (!got) {
            s.savedIncompletely = true;
            continue;
        }
        budget -= got->data.size();
        s.savedTypes[name] = {got->type, got->format};
        item.dataByType.emplace_back(name, std::move(got->data));
    }
    if (item.dataByType.empty()) return {};
    return {std::move(item)};
}

int64_t X11Pasteboard::changeCount() {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    return s.changes;
}

int64_t X11Pasteboard::clearContents() {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (s.display) s.clear();
    return s.changes;
}

bool X11Pasteboard::setString(const std::string& text, const std::string& type) {
    State& s = *state_;
    if (!s.display) return false;
    std::lock_guard lock(s.mutex);
    if (!s.owned && !s.take()) return false;
    if (type == NSPasteboardTypeString) {
        const auto utf8 = std::make_shared<const std::string>(text);
        s.contents = {Served{s.utf8, s.utf8, 8, utf8}, Served{s.textPlain, s.textPlain, 8, utf8},
                      Served{XA_STRING, XA_STRING, 8, std::make_shared<const std::string>(utf8ToLatin1(text))}};
    } else {
        const Atom target = XInternAtom(s.display, type.c_str(), False);
        std::erase_if(s.contents, [&](const Served& served) { return served.target == target; });
        s.contents.push_back(Served{target, target, 8, std::make_shared<const std::string>(text)});
    }
    s.readsAtWrite = s.reads;
    s.awaitingReader = true;
    return true;
}

bool X11Pasteboard::writeObjects(const std::vector<PasteboardItem>& items) {
    State& s = *state_;
    if (!s.display) return false;
    std::lock_guard lock(s.mutex);
    if (!s.owned && !s.take()) return false;
    for (const PasteboardItem& item : items) {
        for (const auto& [name, data] : item.dataByType) {
            const Atom target = XInternAtom(s.display, name.c_str(), False);
            Atom type = target;
            int format = 8;
            if (const auto saved = s.savedTypes.find(name); saved != s.savedTypes.end()) {
                std::tie(type, format) = saved->second;
            }
            std::erase_if(s.contents, [&](const Served& served) { return served.target == target; });
            s.contents.push_back(Served{target, type, format, std::make_shared<const std::string>(data)});
        }
    }
    s.awaitingReader = false;
    return !s.savedIncompletely;
}

bool X11Pasteboard::awaitRead(double timeoutSeconds) {
    State& s = *state_;
    if (!s.display) return false;
    std::unique_lock lock(s.mutex);
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeoutSeconds));
    // Done once one target has gone out whole, and no piece of a large one is still on its way.
    s.changed.wait_until(lock, deadline, [&] {
        return !s.awaitingReader || !s.owned || (s.reads > s.readsAtWrite && s.transfers.empty());
    });
    s.awaitingReader = false;
    return true;
}

}  // namespace corvane

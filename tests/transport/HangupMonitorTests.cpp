/*
 * Runs the hang-up monitor against real Unix socket pairs and checks that it reports a closed peer
 * once, stays silent on plain data and after a cancel, and closes its own descriptors once each. A
 * socket pair gives each test a watched end and a peer end it can close at a chosen moment. The
 * probe builds the monitor with counting callbacks and a recording close function, so results are
 * read from its counters. Callbacks run on the serial queue, so the tests that start a wait
 * release both monitor and queue before they read the final counts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "ComputerUseMacOSCore/transport/AuthenticatedConnectionHangupMonitor.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Monitor = AuthenticatedConnectionHangupMonitor;

// Listing the directory itself holds a descriptor open, so the result includes one extra entry.
// That entry is in every count, so only the difference between two calls means something.
std::size_t openDescriptorCount() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                  std::filesystem::directory_iterator()));
}

/// A connected socket pair: `watched` is the monitored end, `peer` the end that hangs up.
struct SocketPair {
    int watched = -1;
    int peer = -1;
    SocketPair() {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        watched = ends[0];
        peer = ends[1];
    }
    // Tests declare the pair before the monitor, so the monitor is destroyed first and the watched
    // descriptor stays open for as long as it is watched.
    ~SocketPair() {
        close(watched);
        closePeer();
    }
    // Setting the field to -1 makes a second call do nothing. Otherwise the destructor could close
    // a number that the process has since reused for another descriptor.
    void closePeer() {
        if (peer >= 0) close(peer);
        peer = -1;
    }
};

/// Records the monitor's callbacks and its closes.
struct Probe {
    // Atomic because the queue's thread increments these while the test thread reads them.
    std::atomic<int> hangups{0};
    std::atomic<int> events{0};
    std::promise<void> hungUp;
    std::mutex mutex;
    std::vector<int> closed;

    // The returned function keeps a pointer to the probe, as do the callbacks in make, so the
    // probe must outlive the monitor built from it.
    Monitor::CloseDescriptor closer() {
        return [this](int descriptor) {
            std::lock_guard lock(mutex);
            closed.push_back(descriptor);
            return ::close(descriptor);
        };
    }
    std::vector<int> closedDescriptors() {
        std::lock_guard lock(mutex);
        return closed;
    }
    std::unique_ptr<Monitor> make(int descriptor, std::shared_ptr<SerialQueue> queue,
                                  Monitor::RegisterEvents registerEvents = Monitor::registerWithEpoll) {
        return std::make_unique<Monitor>(
            descriptor, std::move(queue), std::move(registerEvents), closer(), [this] { ++events; },
            [this] {
                // A promise can be fulfilled only once and throws on a second try. Later hang-ups
                // therefore only raise the counter, where the test can still see them.
                if (++hangups == 1) hungUp.set_value();
            });
    }
};

std::shared_ptr<SerialQueue> newQueue() { return std::make_shared<SerialQueue>("test.owner-hangup"); }

TEST(AuthenticatedConnectionHangupMonitor, ReportsThePeerHangingUpOnceOnItsQueue) {
    SocketPair sockets;
    Probe probe;
    auto queue = newQueue();
    auto monitor = probe.make(sockets.watched, queue);
    monitor->start();
    // The second start is deliberate: the final counts of one hang-up and two closes must hold
    // despite it.
    monitor->start();

    // Data never wakes the wait, let alone counts as a hang-up.
    ASSERT_EQ(write(sockets.peer, "{\"id\":1}\n", 9), 9);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(probe.events, 0);
    EXPECT_EQ(probe.hangups, 0);

    sockets.closePeer();
    ASSERT_EQ(probe.hungUp.get_future().wait_for(5s), std::future_status::ready);
    monitor.reset();
    queue.reset();  // waits for the queue's thread, so every callback has run
    EXPECT_EQ(probe.hangups, 1);
    EXPECT_EQ(probe.closedDescriptors().size(), 2u) << "the event queue and the wake-up, each once";
}

TEST(AuthenticatedConnectionHangupMonitor, CancelBeforeStartClosesAtOnceAndStartThenDoesNothing) {
    SocketPair sockets;
    Probe probe;
    auto monitor = probe.make(sockets.watched, newQueue());
    monitor->cancel();
    // No wait was started that could do the closing later, so both closes must have happened
    // before cancel returned.
    EXPECT_EQ(probe.closedDescriptors().size(), 2u);
    monitor->start();
    monitor->cancel();
    sockets.closePeer();
    monitor.reset();
    EXPECT_EQ(probe.closedDescriptors().size(), 2u);
    EXPECT_EQ(probe.events, 0);
    EXPECT_EQ(probe.hangups, 0);
}

TEST(AuthenticatedConnectionHangupMonitor, CancelAfterStartEndsTheWaitAndSuppressesLaterHangups) {
    SocketPair sockets;
    Probe probe;
    auto queue = newQueue();
    auto monitor = probe.make(sockets.watched, queue);
    monitor->start();
    monitor->cancel();
    monitor->cancel();
    queue.reset();
    sockets.closePeer();
    monitor.reset();  // the wait ended through the wake-up, which closed the descriptors
    EXPECT_EQ(probe.closedDescriptors().size(), 2u);
    EXPECT_EQ(probe.hangups, 0);
}

TEST(AuthenticatedConnectionHangupMonitor, NegativeDescriptorThrowsBadFileDescriptorAndLeaksNothing) {
    const std::size_t before = openDescriptorCount();
    try {
        // Built without a probe, so the descriptors are closed by the monitor's default function
        // and only the process-wide count can show a leak.
        Monitor monitor(-1, newQueue(), [] {});
        FAIL() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::bad_file_descriptor);
    }
    EXPECT_EQ(openDescriptorCount(), before);

    Probe probe;
    EXPECT_THROW(probe.make(-1, newQueue()), std::system_error);
    EXPECT_EQ(probe.closedDescriptors().size(), 1u) << "only the event queue existed";
}

TEST(AuthenticatedConnectionHangupMonitor, RegistrationFailureIsThrownWithItsCodeAndClosesEverything) {
    SocketPair sockets;
    Probe probe;
    // Counted after the socket pair is open, so its two descriptors are in both counts and cancel
    // out.
    const std::size_t before = openDescriptorCount();
    try {
        // Stands in for the epoll registration and fails with an errno value. The monitor must
        // pass that number on as the code of the exception: ENOMEM arrives as not_enough_memory.
        probe.make(sockets.watched, newQueue(), [](int, const std::vector<Monitor::EventRegistration>& changes) {
            EXPECT_EQ(changes.size(), 2u);
            return std::optional<int>(ENOMEM);
        });
        FAIL() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::not_enough_memory);
    }
    EXPECT_EQ(probe.closedDescriptors().size(), 2u);
    EXPECT_EQ(openDescriptorCount(), before);
}

}  // namespace
}  // namespace corvane

/*
 * Checks how raw permission probes become a status: polling one probe until it answers true or
 * time runs out, running two probes side by side, and merging refresh requests. Sleeps are
 * recorded instead of slept, and the coordinator's work waits in queues that the test drains by
 * hand. There a refresh puts a probe on the worker queue, its result goes through the callback
 * queue, and running that delivery may queue one more probe.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "ComputerUseMacOS/support/WorkQueue.hpp"
#include "ComputerUseMacOSCore/permissions/PermissionStatusRefreshCoordinator.hpp"
#include "ComputerUseMacOSCore/permissions/PermissionStatusSnapshotProbe.hpp"
#include "ComputerUseMacOSCore/permissions/PermissionTrustSettling.hpp"

namespace corvane {
namespace {

TEST(PermissionTrustSettling, PollsUntilTrueOrTimeout) {
    struct Case {
        const char* name;
        int64_t timeoutMs;
        int64_t intervalMs;
        // The fake probe compares with ==, so it is true on this call alone; polling on past the
        // first true would show in the call count.
        int trueFromCall;  // 0: never
        PermissionTrustSettling::Outcome outcome;
        std::vector<int64_t> sleeps;
    };
    // An outcome holds the last answer, the number of calls and the milliseconds slept. With
    // timeout 250 and interval 100 the sleeps are 100, 100 and 50, with a probe before the first
    // and after each, so 4 calls.
    const std::vector<Case> cases = {
        {"true at once", 1500, 100, 1, {true, 1, 0}, {}},
        {"true on the third call", 1500, 100, 3, {true, 3, 200}, {100, 100}},
        {"never, last sleep shortened", 250, 100, 0, {false, 4, 250}, {100, 100, 50}},
        {"timeout 0 probes once", 0, 100, 0, {false, 1, 0}, {}},
        {"defaults give sixteen calls", 1500, 100, 0, {false, 16, 1500}, std::vector<int64_t>(15, 100)},
        {"true on the last call", 1500, 100, 16, {true, 16, 1500}, std::vector<int64_t>(15, 100)},
        {"negative timeout counts as 0", -5, 100, 0, {false, 1, 0}, {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::vector<int64_t> sleeps;
        int calls = 0;
        auto outcome = PermissionTrustSettling::settle(
            row.timeoutMs, row.intervalMs, [&](int64_t ms) { sleeps.push_back(ms); },
            [&] { return ++calls == row.trueFromCall; });
        EXPECT_EQ(outcome, row.outcome);
        EXPECT_EQ(sleeps, row.sleeps);
    }
}

TEST(PermissionStatusSnapshotProbe, RunsBothProbesAtOnce) {
    // Each probe waits until the other has started: only a capture that overlaps them finishes with both true.
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    auto probe = [&] {
        std::unique_lock lock(mutex);
        ++started;
        changed.notify_all();
        // Waiting releases the mutex, which lets the second probe in. Run one after the other, the
        // first would give up after 10 seconds and answer false, so the test fails instead of
        // hanging.
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return started == 2; });
    };
    WorkQueue queue(2);
    const auto snapshot = PermissionStatusSnapshotProbe::capture(queue.executor(), probe, probe);
    EXPECT_EQ(snapshot, (PermissionStatusSnapshot{true, true}));
}

TEST(PermissionStatusSnapshotProbe, KeepsEachAnswerInItsField) {
    std::vector<std::thread> threads;
    Executor threadPerTask = [&](std::function<void()> task) { threads.emplace_back(std::move(task)); };
    const auto snapshot = PermissionStatusSnapshotProbe::capture(
        threadPerTask, [] { return false; }, [] { return true; });
    // A std::thread that is still joinable when destroyed ends the program, so the threads are
    // joined before the vector goes.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(snapshot, (PermissionStatusSnapshot{false, true}));

    // Here tasks run inside the executor call itself. The exception must not escape capture: it
    // counts as not granted and leaves the other answer alone.
    auto throwing = PermissionStatusSnapshotProbe::capture(
        [](std::function<void()> task) { task(); }, []() -> bool { throw std::runtime_error("probe failed"); },
        [] { return true; });
    EXPECT_EQ(throwing, (PermissionStatusSnapshot{false, true}));
}

/// A queue the test drains by hand, so it decides exactly when probes and callbacks run.
struct ManualQueue {
    std::deque<std::function<void()>> tasks;
    Executor executor() {
        // Captures this, so the queue must stay in place and outlive the executors taken from it.
        return [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
    }
    bool runOne() {
        if (tasks.empty()) return false;
        // Taken off the queue before it runs, because a task may queue further work here.
        auto task = std::move(tasks.front());
        tasks.pop_front();
        task();
        return true;
    }
};

TEST(PermissionStatusRefreshCoordinator, CoalescesRefreshesDuringAProbe) {
    ManualQueue worker;
    ManualQueue callbacks;
    // The first probe reports accessibility as missing and later ones as granted, so the delivered
    // snapshots tell which probe they came from.
    int probes = 0;
    std::vector<PermissionStatusSnapshot> seen;
    auto coordinator = PermissionStatusRefreshCoordinator::create(
        worker.executor(), callbacks.executor(),
        [&] { return PermissionStatusSnapshot{++probes >= 2, false}; },
        [&](const PermissionStatusSnapshot& snapshot) { seen.push_back(snapshot); });

    coordinator->refresh();
    ASSERT_EQ(worker.tasks.size(), 1u);
    coordinator->refresh();
    coordinator->refresh();
    coordinator->refresh();
    EXPECT_EQ(worker.tasks.size(), 1u) << "a probe in flight is never doubled";

    ASSERT_TRUE(worker.runOne());     // first probe
    coordinator->refresh();           // still in flight until its callback ran
    ASSERT_TRUE(callbacks.runOne());  // delivers, then starts the one follow-up
    EXPECT_EQ(worker.tasks.size(), 1u);
    ASSERT_TRUE(worker.runOne());
    ASSERT_TRUE(callbacks.runOne());
    EXPECT_FALSE(worker.runOne()) << "no second follow-up";
    EXPECT_EQ(probes, 2);
    EXPECT_EQ(seen, (std::vector<PermissionStatusSnapshot>{{false, false}, {true, false}}));

    coordinator->refresh();  // idle again: a new probe starts at once
    EXPECT_EQ(worker.tasks.size(), 1u);
}

TEST(PermissionStatusRefreshCoordinator, OutlivesItsOwnerWhileWorkIsQueued) {
    ManualQueue worker;
    ManualQueue callbacks;
    int handled = 0;
    // The returned pointer is a temporary that dies at the end of this statement; from then on the
    // queued work alone can keep the coordinator alive.
    PermissionStatusRefreshCoordinator::create(
        worker.executor(), callbacks.executor(), [] { return PermissionStatusSnapshot{true, true}; },
        [&](const PermissionStatusSnapshot&) { ++handled; })
        ->refresh();
    // Callbacks run only when the worker has nothing to do, and the loop ends when both queues are
    // empty.
    while (worker.runOne() || callbacks.runOne()) {
    }
    EXPECT_EQ(handled, 1);
}

}  // namespace
}  // namespace corvane

/*
 * Checks the main queue's order of work: the delegate's launch callback, then posted tasks and
 * items that fall due, then the terminate callback. What ran is recorded in a log or a counter,
 * and the loop ends through terminate, called from an item or from the launch callback itself.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "ComputerUseMacOS/runtime/MainQueue.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;

struct ScriptedDelegate : MainQueue::Delegate {
    std::function<void()> launched;
    std::string log;
    void applicationDidFinishLaunching() override { launched(); }
    void applicationWillTerminate() override { log += "willTerminate;"; }
};

TEST(MainQueue, RunsTasksInOrderDelayedItemsByDeadlineAndSkipsCancelledOnes) {
    MainQueue queue;
    ScriptedDelegate delegate;
    auto late = std::make_shared<CancellableWorkItem>([&] {
        delegate.log += "late;";
        queue.terminate();
        // Posted after terminate, so it must not run, although the item that posts it is still
        // running.
        queue.post([&] { delegate.log += "after terminate;"; });
    });
    auto early = std::make_shared<CancellableWorkItem>([&] { delegate.log += "early;"; });
    auto cancelled = std::make_shared<CancellableWorkItem>([&] { delegate.log += "cancelled;"; });
    delegate.launched = [&] {
        // Scheduled as 40, 10 and 20 ms, so the order of the calls differs from the order of the
        // deadlines.
        queue.schedule(late, 40ms);
        queue.schedule(cancelled, 10ms);
        queue.schedule(early, 20ms);
        // Posting and cancelling must work from another thread too; the join makes sure both posts
        // and the cancel are done before the launch callback returns.
        std::thread([&] {
            queue.post([&] { delegate.log += "a;"; });
            queue.post([&] { delegate.log += "b;"; });
            cancelled->cancel();
        }).join();
    };
    const auto start = std::chrono::steady_clock::now();
    queue.run(delegate);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
    EXPECT_EQ(delegate.log, "a;b;early;late;willTerminate;");

    // A post after the run has ended is dropped and not called on the spot.
    queue.post([&] { delegate.log += "dropped;"; });
    EXPECT_EQ(delegate.log, "a;b;early;late;willTerminate;");
}

TEST(MainQueue, TerminatingDuringLaunchSkipsTheLoop) {
    MainQueue queue;
    ScriptedDelegate delegate;
    delegate.launched = [&] {
        queue.post([&] { delegate.log += "task;"; });
        queue.terminate();
    };
    queue.run(delegate);
    EXPECT_EQ(delegate.log, "willTerminate;");
}

TEST(MainQueue, ManyReArmedDeadlinesDoNotPileUp) {
    MainQueue queue;
    ScriptedDelegate delegate;
    int fired = 0;
    delegate.launched = [&] {
        std::shared_ptr<CancellableWorkItem> current;
        // Each turn cancels the item before it, so 100,000 items are scheduled and just the last
        // one is live; a cancelled item that fired would show in the count.
        for (int i = 0; i < 100'000; ++i) {
            if (current) current->cancel();
            current = std::make_shared<CancellableWorkItem>([&] {
                ++fired;
                queue.terminate();
            });
            queue.schedule(current, 5ms);
        }
    };
    queue.run(delegate);
    EXPECT_EQ(fired, 1);
}

}  // namespace
}  // namespace corvane

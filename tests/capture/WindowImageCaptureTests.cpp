/*
 * Checks window capture with its two engines, and the time-limited runner that keeps a stuck
 * engine from blocking the caller. With the environment variable set to "1", captureImage tries
 * the stream engine on a worker thread and falls back to the window list when that fails or
 * exceeds its limit. FakeCapture plays both engines and counts their calls. The BlockingAsync
 * tests cover the runner alone: values, errors, time-outs and the single thread a Lane reuses. An
 * operation that timed out may still be running, so what it refers to must stay alive until it has
 * been released and has finished.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ComputerUseMacOS/capture/BlockingAsync.hpp"
#include "ComputerUseMacOS/capture/WindowImageCapture.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;

Bitmap pixels(int width, int height) {
    return Bitmap{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4, 200)};
}

/// A capture backend whose stream engine works, fails, hangs until destroyed, does not list the window, or
/// answers without an image.
class FakeCapture final : public Capture {
public:
    enum class Stream { works, throws, hangs, unlisted, empty };

    Stream stream = Stream::works;
    std::vector<Screen> screenList;
    std::optional<Screen> main;
    std::optional<Bitmap> listImage = pixels(4, 4);

    int listCalls = 0;
    // Atomic because the worker thread counts while the test thread reads, possibly during a hung
    // call.
    std::atomic<int> streamCalls{0};
    std::atomic<int> streamReturns{0};
    std::pair<int, int> requestedSize{0, 0};

    ~FakeCapture() override { releaseAndWait(); }

    /// Lets a hung stream call return and waits until it has, so no worker outlives this object.
    void releaseAndWait() {
        {
            // Set under the mutex, so a worker between testing released_ and going to sleep cannot
            // miss the wake-up. The flag is not reset: after this, a call in hangs mode no longer
            // blocks.
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        wake_.notify_all();
        while (streamReturns < streamCalls) std::this_thread::sleep_for(1ms);
    }

    std::vector<Screen> screens() override { return screenList; }
    std::optional<Screen> mainScreen() override { return main; }
    std::optional<Bitmap> windowListImage(uint32_t windowId, uint32_t listOption, uint32_t imageOptions) override {
        ++listCalls;
        EXPECT_EQ(windowId, 42u);
        EXPECT_EQ(listOption, 8u);
        EXPECT_EQ(imageOptions, 9u);
        return listImage;
    }
    std::vector<uint32_t> shareableWindowIds() override {
        // An attempt by the stream engine is counted here, at its first step, so one that never
        // reaches captureWindowImage counts too.
        ++streamCalls;
        // Counts the return on each way out, exceptions included. It is declared before the lock
        // taken below, so it is destroyed after it: once the count rises, the worker has already
        // let go of the mutex.
        struct Returned {
            std::atomic<int>& count;
            ~Returned() { ++count; }
        } returned{streamReturns};
        if (stream == Stream::throws) throw std::runtime_error("engine failed");
        if (stream == Stream::hangs) {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return released_; });
            // Released only by the destructor: end here, touching nothing more of this object.
            throw std::runtime_error("engine gave up");
        }
        // The window asked for in these tests is 42, so a list with 7 alone makes it unavailable.
        if (stream == Stream::unlisted) return {7};
        return {7, 42};
    }
    std::optional<Bitmap> captureWindowImage(uint32_t, int width, int height) override {
        // Recorded before the empty case returns, so the size is known even when no image comes
        // back.
        requestedSize = {width, height};
        if (stream == Stream::empty) return std::nullopt;
        return pixels(width, height);
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool released_ = false;
};

// Sets the variable for one scope, or removes it when given null. The end of the scope removes it
// and does not bring back an earlier value.
class StreamEngineVariable {
public:
    explicit StreamEngineVariable(const char* value) {
        if (value) {
            setenv(WindowImageCapture::streamEngineVariable, value, 1);
        } else {
            unsetenv(WindowImageCapture::streamEngineVariable);
        }
    }
    ~StreamEngineVariable() { unsetenv(WindowImageCapture::streamEngineVariable); }
};

// The fraction in the width makes rounding up visible: 100.4 at scale 1.0 must give 101.
const CGRect bounds{{10, 20}, {100.4, 50}};

TEST(WindowImageCapture, OnlyTheWindowListWhenTheStreamEngineIsNotEnabled) {
    // Just the exact text "1" enables the engine; a trailing blank is enough to leave it off. The
    // cast gives the null entry the same type as the literals, which the list needs.
    for (const char* value : {static_cast<const char*>(nullptr), "0", "true", "1 "}) {
        SCOPED_TRACE(value ? value : "unset");
        StreamEngineVariable variable(value);
        FakeCapture capture;
        const auto image = WindowImageCapture::captureImage(capture, 42, bounds);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->engine, "cgWindowList");
        EXPECT_EQ(capture.streamCalls, 0);
        EXPECT_EQ(capture.listCalls, 1);
    }
}

TEST(WindowImageCapture, StreamEngineFirstAtTheBackingScaleOfTheWindowsScreen) {
    StreamEngineVariable variable("1");
    const Screen left{{{0, 0}, {1000, 800}}, {}, 1.0, 1};
    const Screen right{{{1000, 0}, {1000, 800}}, {}, 3.0, 2};
    struct Case {
        const char* name;
        std::vector<Screen> screens;
        std::optional<Screen> main;
        std::pair<int, int> size;  // ceil(100.4 × scale), ceil(50 × scale)
    };
    // The bounds span x 10 to 110.4 and so touch the left screen alone. In row one the right
    // screen is both listed first and the main one; using its scale of 3.0 would give 302 × 150.
    // Row three doubles the size: 200.8 rounds up to 201.
    const Case cases[] = {
        {"first intersecting screen", {right, left}, right, {101, 50}},
        {"main screen when none intersects", {right}, left, {101, 50}},
        {"2.0 without screens", {}, std::nullopt, {201, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCapture capture;
        capture.screenList = c.screens;
        capture.main = c.main;
        const auto image = WindowImageCapture::captureImage(capture, 42, bounds);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->engine, "screenCaptureKit");
        EXPECT_EQ(capture.requestedSize, c.size);
        EXPECT_EQ(std::pair(image->image.width, image->image.height), c.size);
        EXPECT_EQ(capture.listCalls, 0);
    }

    // A window of zero width and negative height still asks for at least one pixel each way.
    FakeCapture tiny;
    EXPECT_TRUE(WindowImageCapture::captureImage(tiny, 42, CGRect{{0, 0}, {0, -5}}));
    EXPECT_EQ(tiny.requestedSize, std::pair(1, 1));
}

TEST(WindowImageCapture, EveryStreamFailureFallsBackSilentlyToTheWindowList) {
    StreamEngineVariable variable("1");
    for (auto stream : {FakeCapture::Stream::throws, FakeCapture::Stream::hangs, FakeCapture::Stream::unlisted,
                        FakeCapture::Stream::empty}) {
        SCOPED_TRACE(static_cast<int>(stream));
        FakeCapture capture;
        capture.stream = stream;
        // Declared after capture and so destroyed before it. In the hung case the worker is
        // released by the destructor of capture, which comes later, so a lane that waited for its
        // operation on destruction would block here for good.
        BlockingAsync::Lane lane;  // its own, so that the hung case does not hold back the next one
        const auto started = std::chrono::steady_clock::now();
        const auto image = WindowImageCapture::captureImage(capture, 42, bounds, 50ms, lane);
        const auto waited = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(image);
        EXPECT_EQ(image->engine, "cgWindowList");
        EXPECT_EQ(capture.streamCalls, 1);
        EXPECT_EQ(capture.listCalls, 1);
        if (stream == FakeCapture::Stream::hangs) {
            EXPECT_GE(waited, 50ms);
            EXPECT_EQ(capture.streamReturns, 0);  // still hung when the fallback answered
        }
    }
}

/// The threads of this process, as the kernel counts them.
int threadCount() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The prefix is 8 characters long, and stoi skips the white space left before the number.
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    }
    // Without such a file the result is -1 both before and after, so the comparisons that use it
    // hold without counting anything.
    return -1;
}

TEST(WindowImageCapture, WhileTheEngineHangsLaterCapturesFallBackAtOnceWithoutAThreadEach) {
    StreamEngineVariable variable("1");
    FakeCapture capture;
    capture.stream = FakeCapture::Stream::hangs;
    BlockingAsync::Lane lane;
    const int threadsBefore = threadCount();
    // Uses up its 50 ms and leaves the lane's one thread stuck, which is the state the following
    // requests meet.
    ASSERT_TRUE(WindowImageCapture::captureImage(capture, 42, bounds, 50ms, lane));
    const auto started = std::chrono::steady_clock::now();
    for (int request = 0; request < 12; ++request) {
        const auto image = WindowImageCapture::captureImage(capture, 42, bounds, 50ms, lane);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->engine, "cgWindowList");
    }
    // Twelve requests that each waited out their limit would take at least 600 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 12 * 50ms) << "later captures waited for the engine";
    EXPECT_EQ(capture.streamCalls, 1);
    // The one extra thread allowed is the lane's own.
    EXPECT_LE(threadCount(), threadsBefore + 1);

    // Once the hung capture has returned, the engine is tried again.
    capture.releaseAndWait();
    // Changed after the wait above, because the worker reads this field without a lock.
    capture.stream = FakeCapture::Stream::works;
    // The lane can stay busy for a moment after the fake has returned, and a capture made then
    // falls back without calling the engine. Hence the retries, which stop at the second stream
    // call.
    for (int attempt = 0; attempt < 200 && capture.streamCalls == 1; ++attempt) {
        WindowImageCapture::captureImage(capture, 42, bounds, 1s, lane);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(capture.streamCalls, 2);
}

TEST(WindowImageCapture, NoImageFromEitherEngineOrAMalformedOneIsNone) {
    StreamEngineVariable variable("1");
    FakeCapture capture;
    capture.stream = FakeCapture::Stream::empty;
    capture.listImage.reset();
    EXPECT_FALSE(WindowImageCapture::captureImage(capture, 42, bounds));

    // 10 × 10 pixels need 400 bytes, so an image with 12 is refused and not handed on.
    capture.listImage = Bitmap{10, 10, std::vector<uint8_t>(12)};
    EXPECT_FALSE(WindowImageCapture::captureImage(capture, 42, bounds));
}

TEST(BlockingAsync, ReturnsTheValueOrRethrowsTheError) {
    EXPECT_EQ(BlockingAsync::run(1s, [](std::stop_token) { return std::string("done"); }), "done");
    // The return type is spelled out because a body that just throws would be deduced as void.
    EXPECT_THROW(BlockingAsync::run(1s, [](std::stop_token) -> int { throw std::runtime_error("no"); }),
                 std::runtime_error);
}

TEST(BlockingAsync, TimeOutCancelsAndALateResultLandsInTheStillOwnedBox) {
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    bool sawCancellation = false;
    bool finished = false;
    // The operation ignores the stop request until it is released, which shows that a time-out
    // asks it to stop but cannot end it.
    const auto outcome = BlockingAsync::run(20ms, [&](std::stop_token stop) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return release; });
        sawCancellation = stop.stop_requested();
        finished = true;
        changed.notify_all();
        return std::vector<int>(100000, 7);  // written into the box after the caller left
    });
    EXPECT_FALSE(outcome) << "expected a time-out";
    // Release comes after run has returned, so the stop request is already made when the operation
    // looks. Waiting for finished keeps the mutex and flags, captured by reference, alive while it
    // uses them.
    std::unique_lock lock(mutex);
    release = true;
    changed.notify_all();
    changed.wait(lock, [&] { return finished; });
    EXPECT_TRUE(sawCancellation);
}

/// An operation that blocks until released, then returns a large value into a box its caller may have left.
class HeldOperation {
public:
    std::vector<int> operator()(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        // Waits for the release alone, not for the stop request, so the operation outlasts any
        // limit its caller sets.
        changed_.wait(lock, [&] { return released_; });
        sawCancellation_ = stop.stop_requested();
        finished_ = true;
        changed_.notify_all();
        return std::vector<int>(100000, 7);
    }

    /// Lets it return and waits until it has; tells whether it saw its cancellation.
    bool releaseAndWait() {
        std::unique_lock lock(mutex_);
        released_ = true;
        changed_.notify_all();
        // The wait also orders the accesses: sawCancellation_ is written before finished_, under
        // the same mutex.
        changed_.wait(lock, [&] { return finished_; });
        return sawCancellation_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    bool finished_ = false;
    bool sawCancellation_ = false;
};

// Its result identifies the worker, so equal results mean the same thread was used again.
std::thread::id runningThread(std::stop_token) { return std::this_thread::get_id(); }

TEST(BlockingAsync, ALaneRunsEveryOperationOnOneReusedThread) {
    BlockingAsync::Lane lane;
    const int threadsBefore = threadCount();
    const auto first = BlockingAsync::run(lane, 1s, runningThread);
    ASSERT_TRUE(first);
    // A lane does not run the operation on the calling thread, which could not then leave at the
    // limit.
    EXPECT_NE(*first, std::this_thread::get_id());
    for (int request = 0; request < 200; ++request) {
        ASSERT_EQ(BlockingAsync::run(lane, 1s, runningThread), first) << "request " << request;
    }
    EXPECT_LE(threadCount(), threadsBefore + 1);
    EXPECT_THROW(BlockingAsync::run(lane, 1s, [](std::stop_token) -> int { throw std::runtime_error("no"); }),
                 std::runtime_error);
    EXPECT_EQ(BlockingAsync::run(lane, 1s, runningThread), first) << "an error must not cost the thread";
}

TEST(BlockingAsync, AfterATimeOutOnALaneTheLateResultIsDroppedAndTheNextOperationKeepsItsOwnLimit) {
    BlockingAsync::Lane lane;
    const auto worker = BlockingAsync::run(lane, 1s, runningThread);
    ASSERT_TRUE(worker);
    HeldOperation held;
    // Passed by reference because the object holds a mutex and cannot be copied, and because the
    // test must release the very one that runs.
    EXPECT_FALSE(BlockingAsync::run(lane, 20ms, std::ref(held))) << "expected a time-out";

    // While the late operation still holds the thread, the next one is not started and does not wait.
    const auto started = std::chrono::steady_clock::now();
    bool ran = false;
    EXPECT_FALSE(BlockingAsync::run(lane, 5s, [&](std::stop_token) { return ran = true; }));
    // An empty result after a wait would take the full 5 s, so finishing within 1 s shows the busy
    // lane refused at once.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_FALSE(ran);

    EXPECT_TRUE(held.releaseAndWait()) << "the timed-out operation was not told to stop";
    std::optional<std::thread::id> next;
    // The operation reports that it has finished slightly before the lane is free, so an empty
    // result is tried again, up to a fixed number of times.
    for (int attempt = 0; attempt < 1000 && !next; ++attempt) {
        next = BlockingAsync::run(lane, 1s, runningThread);
        if (!next) std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(next, worker) << "the thread was not reused after the late result";

    // A slow operation on the reused thread still times out at its own limit.
    HeldOperation slow;
    const auto slowStarted = std::chrono::steady_clock::now();
    EXPECT_FALSE(BlockingAsync::run(lane, 50ms, std::ref(slow)));
    const auto waited = std::chrono::steady_clock::now() - slowStarted;
    EXPECT_GE(waited, 50ms);
    // The upper bound is loose to allow for a slow machine, yet far below the wait of an operation
    // that is never released.
    EXPECT_LT(waited, 2s);
    // The worker still refers to slow, so it must finish before slow goes out of scope.
    slow.releaseAndWait();
}

TEST(BlockingAsync, ALaneGoneWhileItsOperationHangsLetsTheLateResultLandAndItsThreadEnd) {
    const int threadsBefore = threadCount();
    // Declared outside the block so that it outlives the lane, whose thread goes on using it.
    HeldOperation held;
    {
        BlockingAsync::Lane lane;
        // The block ends with the operation still held, and the release comes after it, so
        // destroying the lane must not wait for its thread.
        EXPECT_FALSE(BlockingAsync::run(lane, 20ms, std::ref(held)));
    }
    held.releaseAndWait();
    // The thread ends some time after the operation has returned, so the count is polled for about
    // two seconds before it is judged.
    for (int attempt = 0; attempt < 2000 && threadCount() > threadsBefore; ++attempt) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_LE(threadCount(), threadsBefore) << "the lane's thread outlived the lane";
}

}  // namespace
}  // namespace corvane

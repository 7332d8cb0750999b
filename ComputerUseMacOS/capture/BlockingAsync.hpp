#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvane {

/// One operation's outcome, shared by the waiting caller and the worker thread. Either side may be the last
/// to let go of it, so a result that arrives after the caller gave up lands in memory that is still owned.
template <class T>
struct AsyncBox {
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<std::variant<T, std::exception_ptr>> result;
    std::stop_source cancellation;
};

/// Runs a blocking operation from synchronous code with a real-time limit. The operation runs on another
/// thread, because a hung platform call blocks the thread it runs on and only real time passes for it; it
/// receives a stop token that is signalled when the caller gives up.
class BlockingAsync {
public:
    /// Operations that must not pile up: while one of a lane's operations is still running (even past its
    /// time-out, hung in a platform call), `run` on that lane returns nothing at once without starting it.
    /// A lane runs its operations on one thread of its own, started on first use and kept for the next ones,
    /// since a new thread per operation costs its start and grows the allocator's arenas. The thread ends once
    /// the last copy of the lane is gone and its operation has returned. Copies share the lane.
    class Lane {
    public:
        Lane() : owner_(std::make_shared<Owner>()) {}

    private:
        friend class BlockingAsync;

        /// What the lane's thread shares with the lane; it outlives the lane while an operation still runs.
        struct Worker {
            std::atomic<bool> busy{false};
            std::mutex mutex;
            std::condition_variable wake;
            std::function<void()> task;  // the next operation, empty when there is none
            bool started = false;
            bool closing = false;
        };

        /// Tells the thread to end once the lane is gone; a thread still hung in an operation is not waited for.
        struct Owner {
            std::shared_ptr<Worker> worker = std::make_shared<Worker>();
            Owner() = default;
            Owner(const Owner&) = delete;
            Owner& operator=(const Owner&) = delete;
            ~Owner() {
                {
                    std::lock_guard lock(worker->mutex);
                    worker->closing = true;
                }
                worker->wake.notify_all();
            }
        };

        std::shared_ptr<Owner> owner_;
    };

    /// Returns the operation's value or rethrows its exception. After `timeout` (real time) without an
    /// outcome, requests cancellation and returns nothing: what a time-out means is the caller's to say. The
    /// operation may go on running, and whatever it produces later is dropped with the box. The operation runs
    /// on a detached thread of its own; failing to start it throws std::system_error. Nothing the operation
    /// throws escapes its thread.
    template <class Operation>
    static auto run(std::chrono::duration<double> timeout, Operation operation)
        -> std::optional<std::invoke_result_t<Operation&, std::stop_token>> {
        using T = std::invoke_result_t<Operation&, std::stop_token>;
        auto box = std::make_shared<AsyncBox<T>>();
        std::thread([box, operation = std::move(operation)]() mutable {
            complete(*box, operation, nullptr);
        }).detach();
        return awaitOutcome(*box, timeout);
    }

    /// `run` on the lane's thread: nothing at once, without starting the operation, while an earlier one of
    /// the lane still runs. Failing to start the lane's thread throws std::system_error; the next `run` tries
    /// again.
    template <class Operation>
    static auto run(Lane& lane, std::chrono::duration<double> timeout, Operation operation)
        -> std::optional<std::invoke_result_t<Operation&, std::stop_token>> {
        using T = std::invoke_result_t<Operation&, std::stop_token>;
        const std::shared_ptr<Lane::Worker>& worker = lane.owner_->worker;
        if (worker->busy.exchange(true)) return std::nullopt;

        auto box = std::make_shared<AsyncBox<T>>();
        // std::function wants a copyable target; the operation itself need not be.
        auto shared = std::make_shared<Operation>(std::move(operation));
        try {
            std::unique_lock lock(worker->mutex);
            worker->task = [box, shared, busy = &worker->busy] { complete(*box, *shared, busy); };
            if (!worker->started) {
                std::thread(serve, worker).detach();
                worker->started = true;
            }
        } catch (...) {
            std::lock_guard lock(worker->mutex);
            worker->task = nullptr;
            worker->busy.store(false);
            throw;
        }
        worker->wake.notify_one();
        return awaitOutcome(*box, timeout);
    }

private:
    /// Runs the operation and leaves its outcome in the box. `busy`, when given, is cleared once the
    /// operation has returned, before the outcome is stored, so the next operation never waits on this one.
    template <class T, class Operation>
    static void complete(AsyncBox<T>& box, Operation& operation, std::atomic<bool>* busy) {
        static_assert(!std::is_void_v<T> && !std::is_reference_v<T>, "the operation must return a value");
        std::variant<T, std::exception_ptr> outcome{std::in_place_index<1>};
        try {
            outcome.template emplace<0>(operation(box.cancellation.get_token()));
        } catch (...) {
            outcome.template emplace<1>(std::current_exception());
        }
        if (busy) busy->store(false);
        std::lock_guard lock(box.mutex);
        box.result = std::move(outcome);
        box.finished.notify_all();
    }

    /// The lane's thread: runs each task it is handed until the lane is gone. The worker is shared, so a
    /// late operation finishes into memory that is still owned even after the lane was destroyed.
    static void serve(std::shared_ptr<Lane::Worker> worker) {
        std::unique_lock lock(worker->mutex);
        for (;;) {
            worker->wake.wait(lock, [&] { return worker->task || worker->closing; });
            if (!worker->task) return;
            std::function<void()> task = std::move(worker->task);
            worker->task = nullptr;
            lock.unlock();
            task();
            task = nullptr;  // lets go of the box and the operation before waiting for the next one
            lock.lock();
        }
    }

    /// The outcome, or nothing with cancellation requested once `timeout` has passed.
    template <class T>
    static std::optional<T> awaitOutcome(AsyncBox<T>& box, std::chrono::duration<double> timeout) {
        std::unique_lock lock(box.mutex);
        const bool done = box.finished.wait_for(lock, waitDuration(timeout), [&] { return box.result.has_value(); });
        if (!done) {
            box.cancellation.request_stop();
            return std::nullopt;
        }
        auto& outcome = *box.result;
        if (outcome.index() == 1) std::rethrow_exception(std::get<1>(outcome));
        return std::move(std::get<0>(outcome));
    }

    /// Negative or NaN limits become zero; very long ones are capped so the clock arithmetic cannot overflow.
    static std::chrono::steady_clock::duration waitDuration(std::chrono::duration<double> timeout) {
        const double seconds = timeout.count();
        const double bounded = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, 86400.0 * 365);
        return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(bounded));
    }
};

}  // namespace corvane

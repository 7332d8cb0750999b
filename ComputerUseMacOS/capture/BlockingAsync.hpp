#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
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

/// Runs a blocking operation from synchronous code with a real-time limit. The operation runs on a detached
/// thread of its own, because a hung platform call blocks the thread it runs on and only real time passes
/// for it; it receives a stop token that is signalled when the caller gives up.
class BlockingAsync {
public:
    /// Operations that must not pile up: while one of a lane's operations is still running (even past its
    /// time-out, hung in a platform call), `run` on that lane starts no thread and returns nothing at once.
    /// Copies share the lane.
    class Lane {
    public:
        Lane() : busy_(std::make_shared<std::atomic<bool>>(false)) {}

    private:
        friend class BlockingAsync;
        std::shared_ptr<std::atomic<bool>> busy_;
    };

    /// Returns the operation's value or rethrows its exception. After `timeout` (real time) without an
    /// outcome, requests cancellation and returns nothing: what a time-out means is the caller's to say. The
    /// operation may go on running, and whatever it produces later is dropped with the box. Failing to start
    /// the thread throws std::system_error. Nothing the operation throws escapes its thread.
    template <class Operation>
    static auto run(std::chrono::duration<double> timeout, Operation operation)
        -> std::optional<std::invoke_result_t<Operation&, std::stop_token>> {
        return runMarkingBusy(nullptr, timeout, std::move(operation));
    }

    /// `run` on a lane: nothing at once, without starting the operation, while an earlier one of the lane
    /// still runs.
    template <class Operation>
    static auto run(Lane& lane, std::chrono::duration<double> timeout, Operation operation)
        -> std::optional<std::invoke_result_t<Operation&, std::stop_token>> {
        if (lane.busy_->exchange(true)) return std::nullopt;
        return runMarkingBusy(lane.busy_, timeout, std::move(operation));
    }

private:
    /// `busy`, when given, is set by the caller and cleared once the operation has finished.
    template <class Operation>
    static auto runMarkingBusy(std::shared_ptr<std::atomic<bool>> busy, std::chrono::duration<double> timeout,
                               Operation operation)
        -> std::optional<std::invoke_result_t<Operation&, std::stop_token>> {
        using T = std::invoke_result_t<Operation&, std::stop_token>;
        static_assert(!std::is_void_v<T> && !std::is_reference_v<T>, "the operation must return a value");

        auto box = std::make_shared<AsyncBox<T>>();
        try {
            std::thread([box, busy, operation = std::move(operation)]() mutable {
                std::variant<T, std::exception_ptr> outcome{std::in_place_index<1>};
                try {
                    outcome.template emplace<0>(operation(box->cancellation.get_token()));
                } catch (...) {
                    outcome.template emplace<1>(std::current_exception());
                }
                if (busy) busy->store(false);
                std::lock_guard lock(box->mutex);
                box->result = std::move(outcome);
                box->finished.notify_all();
            }).detach();
        } catch (...) {
            if (busy) busy->store(false);
            throw;
        }

        std::unique_lock lock(box->mutex);
        const bool done = box->finished.wait_for(lock, waitDuration(timeout), [&] { return box->result.has_value(); });
        if (!done) {
            box->cancellation.request_stop();
            return std::nullopt;
        }
        auto& outcome = *box->result;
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

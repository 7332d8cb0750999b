#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

/// Foreground pointer delivery behind a recipient fence. Events posted to the system event stream reach
/// whatever window is under the pointer; another window may have come forward since the snapshot, or the
/// first press may have opened a menu. Before the first event and between events the fence observes who
/// would receive pointer input now and stops as soon as that is not the target window, reporting how many
/// button presses may already have been delivered.
struct SyntheticMouseClickDelivery {
    static constexpr int64_t maxClickCount = 3;
    static constexpr uint32_t interEventPauseMicroseconds = 50'000;
    static constexpr uint32_t dragStepPauseMicroseconds = 10'000;

    /// The window that receives pointer input: its owner process and window-server number.
    struct Recipient {
        int32_t ownerPID = 0;
        uint32_t windowID = 0;
        friend bool operator==(const Recipient&, const Recipient&) = default;
    };

    /// Who receives pointer input now.
    class RecipientObservation {
    public:
        enum class Kind {
            focused,      ///< this window receives input now
            dismissed,    ///< no application is focused, or the focused target application has no focused window
            unavailable,  ///< the recipient cannot be determined
        };
        static RecipientObservation focused(Recipient recipient) { return {Kind::focused, recipient}; }
        static RecipientObservation dismissed() { return {Kind::dismissed, {}}; }
        static RecipientObservation unavailable() { return {Kind::unavailable, {}}; }

        Kind kind() const { return kind_; }
        /// The recipient when focused, else none.
        std::optional<Recipient> recipient() const {
            return kind_ == Kind::focused ? std::optional<Recipient>(recipient_) : std::nullopt;
        }
        bool isFocusedOn(const Recipient& target) const { return kind_ == Kind::focused && recipient_ == target; }

        friend bool operator==(const RecipientObservation& a, const RecipientObservation& b) {
            return a.kind_ == b.kind_ && (a.kind_ != Kind::focused || a.recipient_ == b.recipient_);
        }

    private:
        RecipientObservation(Kind kind, Recipient recipient) : kind_(kind), recipient_(recipient) {}
        Kind kind_;
        Recipient recipient_;
    };

    /// The fence tripped: `actual` is the observed recipient (none when the observation was not `focused`),
    /// `deliveredPresses` how many button presses were posted before it tripped.
    struct FenceFailure : std::exception {
        Recipient expected;
        std::optional<Recipient> actual;
        int64_t deliveredPresses = 0;

        FenceFailure(Recipient expected, std::optional<Recipient> actual, int64_t deliveredPresses)
            : expected(expected), actual(actual), deliveredPresses(deliveredPresses) {}
        const char* what() const noexcept override { return "pointer recipient changed"; }
        friend bool operator==(const FenceFailure& a, const FenceFailure& b) {
            return a.expected == b.expected && a.actual == b.actual && a.deliveredPresses == b.deliveredPresses;
        }
    };

    /// One event of a click: the move to the point, then a down and an up per press (press index from 1).
    struct Step {
        enum class Kind { buttonDown, buttonUp, move };
        Kind kind = Kind::move;
        int64_t pressIndex = 0;

        static Step buttonDown(int64_t pressIndex) { return {Kind::buttonDown, pressIndex}; }
        static Step buttonUp(int64_t pressIndex) { return {Kind::buttonUp, pressIndex}; }
        static Step move() { return {Kind::move, 0}; }
        friend bool operator==(const Step&, const Step&) = default;
    };

    using Observe = std::function<RecipientObservation()>;
    using Pause = std::function<void(uint32_t microseconds)>;

    /// [move], then down and up for each press; the count is clamped to 1...maxClickCount.
    static std::vector<Step> steps(int64_t clickCount);
    /// The press index of a button step (the event's click state), 0 for the move.
    static int64_t clickState(const Step& step);

    /// The only element that matches; none when none or several do.
    template <typename T, typename Predicate>
    static std::optional<T> uniqueWindowCandidate(const std::vector<T>& candidates, Predicate&& matching) {
        std::optional<T> found;
        for (const T& candidate : candidates) {
            if (!matching(candidate)) continue;
            if (found) return std::nullopt;
            found = candidate;
        }
        return found;
    }

    /// Throws FenceFailure with `delivered` unless the observation is `focused` on the target.
    static void fence(const RecipientObservation& observation, const Recipient& target, int64_t delivered);
    /// The check after press `press`: the last press also accepts `dismissed` (the click may have closed the
    /// window); anything else that is not `focused` on the target throws with `press` delivered presses.
    static void fenceAfterPress(const RecipientObservation& observation, const Recipient& target, int64_t press,
                                bool lastPress);

    /// Posts a click of `clickCount` presses (clamped to 1...3) under the fence: fence, move, pause, fence,
    /// then per press both events are made before the down is posted, down, pause, up, the after-press check,
    /// pause, and (except after the last press) the fence again. `makeEvent(Step)` may throw; its error ends
    /// the delivery at once and passes unchanged. Throws FenceFailure when the fence trips.
    template <typename MakeEvent, typename Post>
    static void deliver(int64_t clickCount, const Recipient& target, const Observe& currentObservation,
                        MakeEvent&& makeEvent, Post&& post, const Pause& pause) {
        fence(currentObservation(), target, 0);
        post(makeEvent(Step::move()));
        pause(interEventPauseMicroseconds);
        fence(currentObservation(), target, 0);
        const int64_t presses = static_cast<int64_t>(steps(clickCount).size() - 1) / 2;
        for (int64_t press = 1; press <= presses; ++press) {
            auto down = makeEvent(Step::buttonDown(press));
            auto up = makeEvent(Step::buttonUp(press));
            post(down);
            pause(interEventPauseMicroseconds);
            post(up);
            fenceAfterPress(currentObservation(), target, press, press == presses);
            pause(interEventPauseMicroseconds);
            if (press == presses) return;
            fence(currentObservation(), target, press);
        }
    }

    /// A wheel event under the fence: fence, move, pause, fence, wheel.
    template <typename Event, typename Post>
    static void deliverScroll(const Event& move, const Event& wheel, const Recipient& target,
                              const Observe& currentObservation, Post&& post, const Pause& pause) {
        fence(currentObservation(), target, 0);
        post(move);
        pause(interEventPauseMicroseconds);
        fence(currentObservation(), target, 0);
        post(wheel);
    }

    /// A drag under the fence: fence, move, fence, down, pause, each dragged event followed by a 10 ms
    /// pause, up. Once the button is down the fence is not observed again, so the up always follows.
    template <typename Event, typename Post>
    static void deliverDrag(const Event& move, const Event& down, const std::vector<Event>& dragged, const Event& up,
                            const Recipient& target, const Observe& currentObservation, Post&& post,
                            const Pause& pause) {
        fence(currentObservation(), target, 0);
        post(move);
        fence(currentObservation(), target, 0);
        post(down);
        pause(interEventPauseMicroseconds);
        for (const Event& event : dragged) {
            post(event);
            pause(dragStepPauseMicroseconds);
        }
        post(up);
    }
};

}  // namespace corvane

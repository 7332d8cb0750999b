/*
 * Drives the mouse delivery routines with scripted focus observations and records what they do, in
 * order. The fence is a check that the expected recipient still has focus; when it fails, delivery
 * stops with a FenceFailure. Clicks, scrolls and drags are checked for where the fence falls among
 * posts and pauses, and clicks also for how many presses a failure reports. Events are plain
 * strings here, so a timeline can be compared directly.
 */
#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "ComputerUseMacOSCore/input/SyntheticMouseClickDelivery.hpp"

namespace corvane {
namespace {

using Delivery = SyntheticMouseClickDelivery;
using Observation = Delivery::RecipientObservation;
using Recipient = Delivery::Recipient;

const Recipient target{501, 77};
const Recipient other{502, 90};

// Gives a step a readable label with its press number, such as "down2" for the second press.
std::string name(const Delivery::Step& step) {
    switch (step.kind) {
        case Delivery::Step::Kind::move: return "move";
        case Delivery::Step::Kind::buttonDown: return "down" + std::to_string(step.pressIndex);
        case Delivery::Step::Kind::buttonUp: return "up" + std::to_string(step.pressIndex);
    }
    return "?";
}

/// Records posts, pauses and observations in one timeline; observations come from a script and then repeat
/// `focused(target)`.
struct Script {
    // Consumed from the front, one per observation. A script needs to list only the observations
    // up to the interesting one, since later ones report the target as focused.
    std::deque<Observation> observations;
    std::vector<std::string> timeline;

    // The returned callable refers to this Script, so the Script must outlive the delivery.
    Delivery::Observe observe() {
        return [this] {
            timeline.push_back("observe");
            if (observations.empty()) return Observation::focused(target);
            Observation next = observations.front();
            observations.pop_front();
            return next;
        };
    }
    void click(int64_t count) {
        // What the maker returns is what the post callback receives, here a string such as
        // "down1/state1". The suffix records the click state and also marks the timeline entry as
        // a posted event.
        Delivery::deliver(
            count, target, observe(), [](const Delivery::Step& step) { return name(step) + "/state" + std::to_string(Delivery::clickState(step)); },
            [this](const std::string& event) { timeline.push_back(event); },
            [this](uint32_t us) { timeline.push_back("pause " + std::to_string(us)); });
    }
};

TEST(SyntheticMouseClickDelivery, StepsClampTheCountToOneToThree) {
    // A count of 0 is raised to 1, giving a move, a down and an up: 3 steps. A count of 7 is
    // lowered to 3, giving 1 + 3 * 2 = 7 steps.
    EXPECT_EQ(Delivery::steps(0).size(), 3u);
    EXPECT_EQ(Delivery::steps(7).size(), 7u);
    EXPECT_EQ(Delivery::steps(2), (std::vector<Delivery::Step>{Delivery::Step::move(), Delivery::Step::buttonDown(1),
                                                                Delivery::Step::buttonUp(1), Delivery::Step::buttonDown(2),
                                                                Delivery::Step::buttonUp(2)}));
    EXPECT_EQ(Delivery::clickState(Delivery::Step::buttonUp(3)), 3);
}

TEST(SyntheticMouseClickDelivery, ASingleClickPostsMoveDownUpWithPausesBetweenFencedObservations) {
    Script script;
    script.click(1);
    // Focus is checked before the move, again after the pause before the press, and once more
    // after the release. No check falls between down and up, so a focus change there cannot leave
    // the button held.
    EXPECT_EQ(script.timeline, (std::vector<std::string>{"observe", "move/state0", "pause 50000", "observe",
                                                          "down1/state1", "pause 50000", "up1/state1", "observe",
                                                          "pause 50000"}));
}

TEST(SyntheticMouseClickDelivery, ADoubleClickObservesFiveTimes) {
    Script script;
    script.click(2);
    // One observation precedes the move and two surround each press, so n presses take 1 + 2n
    // observations: 5 for a double click.
    EXPECT_EQ(script.timeline,
              (std::vector<std::string>{"observe", "move/state0", "pause 50000", "observe", "down1/state1",
                                        "pause 50000", "up1/state1", "observe", "pause 50000", "observe",
                                        "down2/state2", "pause 50000", "up2/state2", "observe", "pause 50000"}));
}

TEST(SyntheticMouseClickDelivery, AWindowThatGoesAwayAfterTheLastPressIsAcceptedButNotAfterAnEarlierOne) {
    Script closesOnLast;
    // The third observation is the one after the first release. With a count of 1 that press was
    // the last, so a dismissed window is taken as a result of the click.
    closesOnLast.observations = {Observation::focused(target), Observation::focused(target), Observation::dismissed()};
    EXPECT_NO_THROW(closesOnLast.click(1));

    Script closesOnFirst;
    // The same script with a count of 2 still has a press to deliver, so the same dismissal trips
    // the fence.
    closesOnFirst.observations = {Observation::focused(target), Observation::focused(target), Observation::dismissed()};
    try {
        closesOnFirst.click(2);
        FAIL() << "the fence did not trip";
    } catch (const Delivery::FenceFailure& failure) {
        // The failure holds the expected recipient, the observed one and the presses already
        // delivered. A dismissed window has no recipient, hence the null value.
        EXPECT_EQ(failure, Delivery::FenceFailure(target, std::nullopt, 1));
    }
    EXPECT_EQ(closesOnFirst.timeline.back(), "observe");  // nothing more was posted
    EXPECT_EQ(std::count(closesOnFirst.timeline.begin(), closesOnFirst.timeline.end(), "down2/state2"), 0);
}

TEST(SyntheticMouseClickDelivery, TheFenceTripsWithTheObservedRecipientAndTheDeliveredPresses) {
    struct Case {
        std::deque<Observation> observations;
        int64_t count;
        Delivery::FenceFailure expected;
        size_t posted;
    };
    // Each row fails on its last observation. In the fourth, checks pass before the move, before
    // the first press and after it; the fourth check, ahead of the second press, sees the other
    // recipient. One press was delivered and three events posted. The third row shows that
    // unavailable after the last press still fails, unlike dismissed.
    const Case cases[] = {
        {{Observation::focused(other)}, 1, {target, other, 0}, 0},
        {{Observation::focused(target), Observation::unavailable()}, 3, {target, std::nullopt, 0}, 1},
        {{Observation::focused(target), Observation::focused(target), Observation::unavailable()}, 1, {target, std::nullopt, 1}, 3},
        {{Observation::focused(target), Observation::focused(target), Observation::focused(target), Observation::focused(other)}, 3, {target, other, 1}, 3},
        {{Observation::focused(target), Observation::focused(target), Observation::focused(target), Observation::focused(target), Observation::focused(target), Observation::dismissed()}, 3, {target, std::nullopt, 2}, 5},
    };
    for (const Case& c : cases) {
        Script script;
        script.observations = c.observations;
        try {
            script.click(c.count);
            ADD_FAILURE() << "the fence did not trip";
        } catch (const Delivery::FenceFailure& failure) {
            EXPECT_EQ(failure, c.expected);
        }
        // Pauses and observations have no "/state" in their entry, so this counts posted events
        // alone.
        const size_t posted = std::count_if(script.timeline.begin(), script.timeline.end(), [](const std::string& s) {
            return s.find("/state") != std::string::npos;
        });
        EXPECT_EQ(posted, c.posted);
    }
}

TEST(SyntheticMouseClickDelivery, AnEventThatCannotBeMadeEndsTheDeliveryBeforeThePressIsPosted) {
    std::vector<std::string> posted;
    auto makeEvent = [](const Delivery::Step& step) {
        // The down event can be made, but its matching up cannot. Since only the move is posted,
        // both events of a press must be made before the down goes out; otherwise the button could
        // stay pressed.
        if (step == Delivery::Step::buttonUp(1)) throw std::runtime_error("no event");
        return name(step);
    };
    EXPECT_THROW(Delivery::deliver(
                     1, target, [] { return Observation::focused(target); }, makeEvent,
                     [&](const std::string& e) { posted.push_back(e); }, [](uint32_t) {}),
                 std::runtime_error);
    EXPECT_EQ(posted, std::vector<std::string>{"move"});
}

TEST(SyntheticMouseClickDelivery, ScrollAndDragAreFencedBeforeTheirFirstEvents) {
    std::vector<std::string> timeline;
    auto observe = [&] {
        timeline.push_back("observe");
        return Observation::focused(target);
    };
    auto post = [&](const std::string& e) { timeline.push_back(e); };
    auto pause = [&](uint32_t us) { timeline.push_back("pause " + std::to_string(us)); };
    // The template argument is given explicitly so that the literals become std::string, which the
    // post callback takes.
    Delivery::deliverScroll<std::string>("move", "wheel", target, observe, post, pause);
    EXPECT_EQ(timeline, (std::vector<std::string>{"observe", "move", "pause 50000", "observe", "wheel"}));

    timeline.clear();
    Delivery::deliverDrag<std::string>("move", "down", {"d1", "d2"}, "up", target, observe, post, pause);
    // A drag has no observation after the button goes down, so the fence cannot interrupt it
    // between the press and the release. Each drag event is followed by a shorter pause of its
    // own.
    EXPECT_EQ(timeline, (std::vector<std::string>{"observe", "move", "observe", "down", "pause 50000", "d1",
                                                  "pause 10000", "d2", "pause 10000", "up"}));

    int observations = 0;
    EXPECT_THROW(Delivery::deliverDrag<std::string>(
                     "move", "down", {}, "up", target,
                     [&] { return ++observations == 2 ? Observation::dismissed() : Observation::focused(target); },
                     post, pause),
                 Delivery::FenceFailure);
}

TEST(SyntheticMouseClickDelivery, AUniqueCandidateIsTheOnlyMatch) {
    const std::vector<int> candidates{1, 2, 3, 4};
    EXPECT_EQ(Delivery::uniqueWindowCandidate(candidates, [](int c) { return c == 3; }), 3);
    // Both 3 and 4 match, and an ambiguous result is treated like no match instead of taking the
    // first.
    EXPECT_EQ(Delivery::uniqueWindowCandidate(candidates, [](int c) { return c > 2; }), std::nullopt);
    EXPECT_EQ(Delivery::uniqueWindowCandidate(candidates, [](int c) { return c > 9; }), std::nullopt);
}

}  // namespace
}  // namespace corvane

/*
 * Turns a click count into an ordered list of steps and checks observed pointer recipients against
 * the target, by a quiet return or a thrown FenceFailure; the header's deliver derives its press
 * count from the list's length, so it must stay one move followed by down and up pairs.
 */
#include "ComputerUseMacOSCore/input/SyntheticMouseClickDelivery.hpp"

#include <algorithm>

namespace corvane {

std::vector<SyntheticMouseClickDelivery::Step> SyntheticMouseClickDelivery::steps(int64_t clickCount) {
    // A count of 0 still gives one press and 5 gives three.
    const int64_t presses = std::clamp<int64_t>(clickCount, 1, maxClickCount);
    std::vector<Step> result{Step::move()};
    for (int64_t press = 1; press <= presses; ++press) {
        result.push_back(Step::buttonDown(press));
        result.push_back(Step::buttonUp(press));
    }
    return result;
}

int64_t SyntheticMouseClickDelivery::clickState(const Step& step) {
    return step.kind == Step::Kind::move ? 0 : step.pressIndex;
}

void SyntheticMouseClickDelivery::fence(const RecipientObservation& observation, const Recipient& target,
                                        int64_t delivered) {
    if (!observation.isFocusedOn(target)) throw FenceFailure(target, observation.recipient(), delivered);
}

void SyntheticMouseClickDelivery::fenceAfterPress(const RecipientObservation& observation, const Recipient& target,
                                                  int64_t press, bool lastPress) {
    // An unavailable observation still throws, even after the last press.
    if (lastPress && observation.kind() == RecipientObservation::Kind::dismissed) return;
    fence(observation, target, press);
}

}  // namespace corvane

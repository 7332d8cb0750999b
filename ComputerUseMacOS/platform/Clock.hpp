#pragma once

namespace corvane {

/// Time as the Parts see it: every wait of an observation or action goes through here, so a simulated
/// desktop can run them on virtual time.
class Clock {
public:
    virtual ~Clock() = default;

    /// Seconds since an arbitrary epoch (CFAbsoluteTimeGetCurrent).
    virtual double now() = 0;
    /// Block the calling thread for the given seconds (usleep, sleepForTimeInterval).
    virtual void sleep(double seconds) = 0;
};

}  // namespace corvane

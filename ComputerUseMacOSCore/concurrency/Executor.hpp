#pragma once

#include <functional>

namespace corvane {

/// A queue as the core library sees it: something that runs a task, now or later, on some thread. The
/// executable supplies real queues; tests supply queues they drain by hand.
using Executor = std::function<void(std::function<void()> task)>;

}  // namespace corvane

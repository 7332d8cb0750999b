#pragma once

#include <functional>

#include <glib.h>

#include "ComputerUseMacOSCore/concurrency/Executor.hpp"

namespace corvane::gtkui {

/// Runs `task` once on the GLib main loop after `seconds`; the returned source id cancels it.
guint runAfter(double seconds, std::function<void()> task);
/// Runs `tick` on the GLib main loop every `seconds` until it answers false or the source is removed.
guint runEvery(double seconds, std::function<bool()> tick);
/// Removes a pending source and clears the id; nothing for 0.
void cancelSource(guint& sourceId);
/// Posts tasks from any thread to the GLib main loop.
Executor mainLoopExecutor();

}  // namespace corvane::gtkui

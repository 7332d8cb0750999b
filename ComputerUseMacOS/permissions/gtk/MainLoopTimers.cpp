/*
 * Turns std::function callbacks into GLib main loop sources. Each callable is moved to the heap
 * and handed to its source together with a matching delete function, so GLib frees it when the
 * source ends, whether the callback finishes it or it is removed by id.
 */
#include "ComputerUseMacOS/permissions/gtk/MainLoopTimers.hpp"

#include <cmath>
#include <utility>

namespace corvane::gtkui {
namespace {

guint milliseconds(double seconds) { return static_cast<guint>(std::lround(seconds * 1000)); }

void deleteTask(gpointer task) { delete static_cast<std::function<void()>*>(task); }
void deleteTick(gpointer tick) { delete static_cast<std::function<bool()>*>(tick); }

gboolean runTaskOnce(gpointer task) {
    (*static_cast<std::function<void()>*>(task))();
    return G_SOURCE_REMOVE;
}

gboolean runTick(gpointer tick) {
    return (*static_cast<std::function<bool()>*>(tick))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace

guint runAfter(double seconds, std::function<void()> task) {
    return g_timeout_add_full(G_PRIORITY_DEFAULT, milliseconds(seconds), runTaskOnce,
                              new std::function<void()>(std::move(task)), deleteTask);
}

guint runEvery(double seconds, std::function<bool()> tick) {
    return g_timeout_add_full(G_PRIORITY_DEFAULT, milliseconds(seconds), runTick,
                              new std::function<bool()>(std::move(tick)), deleteTick);
}

// Clearing the caller's id makes a repeated call harmless. A callback that ends its own source has
// to zero the stored id itself, because g_source_remove expects a source that still exists.
void cancelSource(guint& sourceId) {
    if (sourceId != 0) g_source_remove(sourceId);
    sourceId = 0;
}

Executor mainLoopExecutor() {
    return [](std::function<void()> task) {
        g_idle_add_full(G_PRIORITY_DEFAULT, runTaskOnce, new std::function<void()>(std::move(task)), deleteTask);
    };
}

}  // namespace corvane::gtkui

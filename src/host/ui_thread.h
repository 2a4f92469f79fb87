// Posting work to the GTK main loop from any thread.
//
// Work posted from other threads waits in one queue that a single main-loop
// source empties, whole, once per turn of the loop; the loop is woken only
// when the queue goes from empty to non-empty. So a burst of task answers
// costs one wake-up and one dispatch, not one source each.
#pragma once

#include <functional>

namespace ornave {
class TaskRuntime;
}

namespace ornave::host {

// Runs f on the GTK main thread: at once when called there (the thread that
// owns the default main context), otherwise from the main loop's next turn,
// after everything posted before it from the same thread. Never drops f.
void post_to_ui(std::function<void()> f);

// Runs f on the GTK main thread from the main loop's next turn, also when
// called there: after the work in hand, as if posted from another thread.
void post_to_ui_later(std::function<void()> f);

// Tasks the UI thread spawns on `runtime` go to its workers once per turn
// of the main loop: the page's calls arrive from WebKit many per turn, and
// handing each over on its own woke a worker per call (on a virtual machine
// a wake-up costs the UI thread more than the whole call). Called once, on
// the UI thread, before the first spawn.
void hand_over_on_ui_turns(TaskRuntime& runtime);

// How many times the main loop was woken for posted work so far (test hook:
// a burst of posts should need far fewer wake-ups than posts).
unsigned long ui_wakeups();

}  // namespace ornave::host

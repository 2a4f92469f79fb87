// Posting work to the GTK main loop from any thread.
#pragma once

#include <functional>

namespace ornave::host {

// Runs f on the GTK main thread: at once when called there, otherwise from
// the main loop as soon as it is idle enough. Never drops f.
void post_to_ui(std::function<void()> f);

}  // namespace ornave::host

// Start-up pieces of `run` that need no GTK: the fatal path and the context
// thread.
#pragma once

#include <string_view>

#include "config/app_context.h"

namespace ornave::host {

inline constexpr int kStartupFailure = 101;

// One line on standard error, then exit code 101 at once (no unwinding).
[[noreturn]] void startup_failure(std::string_view line);

// Faults that test builds can inject into start-up (ORNAVE_TEST_FAULT).
enum class StartupFault { None, ContextThread, ContextBuild, HostBuild };
StartupFault injected_fault();

// Starts `app_context_thread` with an 8 MiB stack, runs build_app_context on
// it and joins it. A thread that cannot be created or a context that fails is
// a start-up failure.
AppContext build_context_on_thread(const AssetDescriptor& assets, StartupFault fault);

}  // namespace ornave::host

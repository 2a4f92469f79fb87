// dispatch_command: matches a page call against the command table, reads its
// arguments in table order and settles the call exactly once, always from the
// UI thread.
//
//   Dispatcher d(table, env, runtime, [](auto f) { g_main_context_invoke(...); });
//   if (!d.dispatch(name, args, respond)) respond(command_not_found(name));
//
// UI rows run inside dispatch(); task rows are spawned on the runtime's
// io_context and dispatch() returns at once. A task's answer goes back through
// `post_ui` with the responder moved along: nothing is shared between the
// task and the UI thread but that one posted job.
#pragma once

#include <functional>
#include <string_view>

#include "lib/command_env.h"
#include "lib/command_table.h"
#include "lib/json.h"
#include "lib/result.h"

namespace ornave {

// Schedules work on the UI thread.
using UiPost = std::function<void(std::function<void()>)>;

class Dispatcher {
 public:
  Dispatcher(const CommandTable& table, CommandEnv& env, TaskRuntime& runtime, UiPost post_ui);

  // True when the name is a bound command: the call is then settled by us and
  // `respond` is taken. False for any other name: `respond` is neither called
  // nor taken, so the caller can still answer with it.
  bool dispatch(std::string_view name, Json args, Responder&& respond);

 private:
  const CommandTable& table_;
  CommandEnv& env_;
  TaskRuntime& runtime_;
  UiPost post_ui_;
};

}  // namespace ornave

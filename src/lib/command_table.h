// The command table: the 39 commands that the page may call by name, with the
// kinds of their arguments in reading order, and whether each runs at once on
// the UI thread or as a task on the task runtime.
//
// The table is data. Modules bind their bodies to it at start-up
// (bind_*_commands in each module); a name whose body is not bound is refused
// exactly like a name outside the table.
//
//   CommandTable table;
//   table.bind_sync("rec_stop", [](const CommandArgs&, CommandEnv& env) -> Result<Json> { ... });
//   table.bind_task("get_account", [](CommandArgs a, CommandEnv& env) -> Task { ... });
#pragma once

#include <asio/awaitable.hpp>

#include <functional>
#include <span>
#include <string_view>
#include <unordered_map>

#include "lib/command_args.h"
#include "lib/json.h"
#include "lib/result.h"

namespace ornave {

struct CommandEnv;

enum class Runs { Ui, Task };

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

struct CommandRow {
  std::string_view name;
  Runs runs;
  std::span<const ArgSpec> args;  // in reading order
};

// The 39 rows, in the order the page's contract lists them.
std::span<const CommandRow> command_rows();
const CommandRow* find_command_row(std::string_view name);

using Task = asio::awaitable<Result<Json>>;
using SyncBody = std::function<Result<Json>(const CommandArgs&, CommandEnv&)>;
using TaskBody = std::function<Task(CommandArgs, CommandEnv&)>;
// Settles one page call. Called exactly once, on the UI thread.
using Responder = std::function<void(Result<Json>)>;
// A UI row whose answer may come later from the UI thread's main loop (a
// store that answers asynchronously): the body takes the responder along.
using LaterBody = std::function<void(const CommandArgs&, CommandEnv&, Responder)>;

class CommandTable {
 public:
  // Binding a name that is not a row of the table, or binding a UI row as a
  // task (or the other way round), is a programming error and aborts.
  void bind_sync(std::string_view name, SyncBody body);
  void bind_task(std::string_view name, TaskBody body);
  void bind_later(std::string_view name, LaterBody body);

  struct Bound {
    const CommandRow* row;
    const SyncBody* sync;              // set for Runs::Ui, unless `later` is
    const TaskBody* task;              // set for Runs::Task
    const LaterBody* later = nullptr;  // set for Runs::Ui rows that answer later
  };
  // The bound command of that exact name, or nullopt.
  std::optional<Bound> lookup(std::string_view name) const;

  std::size_t bound_count() const { return sync_.size() + task_.size() + later_.size(); }

 private:
  std::unordered_map<std::string_view, SyncBody> sync_;
  std::unordered_map<std::string_view, TaskBody> task_;
  std::unordered_map<std::string_view, LaterBody> later_;
};

}  // namespace ornave

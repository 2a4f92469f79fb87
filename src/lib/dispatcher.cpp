#include "lib/dispatcher.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <exception>
#include <memory>
#include <string>

#include "lib/runtime.h"

namespace ornave {
namespace {

// Runs one task row: arguments first, then the body; the outcome goes back to
// the UI thread. Parameters by value: they live in the coroutine frame.
asio::awaitable<void> run_task(const CommandRow* row, const TaskBody* body, Json args, CommandEnv* env,
                               UiPost post_ui, std::shared_ptr<Responder> respond) {
  auto settle = [&](Result<Json> r) {
    post_ui([respond, r = std::move(r)]() mutable { (*respond)(std::move(r)); });
  };
  Result<CommandArgs> read = read_arguments(row->name, args, row->args.data(), row->args.size());
  if (!read) {
    settle(std::move(read).error());
    co_return;
  }
  try {
    settle(co_await (*body)(std::move(read).value(), *env));
  } catch (const std::exception& e) {
    // Bodies return errors as values; this only guards the promise of
    // "settled exactly once" against a fault that slipped through.
    settle(CommandError{std::string("internal error: ") + e.what()});
  }
}

}  // namespace

Dispatcher::Dispatcher(const CommandTable& table, CommandEnv& env, TaskRuntime& runtime, UiPost post_ui)
    : table_(table), env_(env), runtime_(runtime), post_ui_(std::move(post_ui)) {}

bool Dispatcher::dispatch(std::string_view name, Json args, Responder respond) {
  auto bound = table_.lookup(name);
  if (!bound) return false;
  const CommandRow* row = bound->row;
  if (row->runs == Runs::Ui) {
    Result<CommandArgs> read = read_arguments(row->name, args, row->args.data(), row->args.size());
    if (!read) {
      respond(std::move(read).error());
      return true;
    }
    try {
      respond((*bound->sync)(read.value(), env_));
    } catch (const std::exception& e) {
      respond(CommandError{std::string("internal error: ") + e.what()});
    }
    return true;
  }
  asio::co_spawn(runtime_.io(),
                 run_task(row, bound->task, std::move(args), &env_, post_ui_,
                          std::make_shared<Responder>(std::move(respond))),
                 asio::detached);
  return true;
}

}  // namespace ornave

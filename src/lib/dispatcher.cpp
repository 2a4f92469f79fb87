#include "lib/dispatcher.h"

#include <exception>
#include <memory>
#include <string>

#include "lib/net/answer_budget.h"
#include "lib/runtime.h"

namespace ornave {
namespace {

// Hands the outcome to the UI thread with the responder moved along. A value
// waiting there holds its share of the answer budget until the responder has
// handed it to the page and let go of it: many large answers settled at once
// wait for the UI thread, and while they do, no more bodies come in.
void answer(const UiPost& post_ui, Responder& respond, Result<Json> r) {
  auto share = std::make_shared<net::BodyShare>();
  if (r) net::AnswerBudget::process().hold(*share, net::json_cost(*r));
  post_ui([respond = std::move(respond), r = std::move(r), share = std::move(share)]() mutable {
    respond(std::move(r));
    share.reset();
  });
}

// Runs one task row: arguments first, then the body; the outcome goes back to
// the UI thread. Parameters by value: they live in the coroutine frame, which
// owns the responder until the one answer takes it along.
asio::awaitable<void> run_task(const CommandRow* row, const TaskBody* body, Json args, CommandEnv* env,
                               const UiPost* post_ui, Responder respond) {
  Result<CommandArgs> read = read_arguments(row->name, args, row->args.data(), row->args.size());
  if (!read) {
    answer(*post_ui, respond, std::move(read).error());
    co_return;
  }
  std::string fault;
  try {
    answer(*post_ui, respond, co_await (*body)(std::move(read).value(), *env));
    co_return;
  } catch (const std::exception& e) {
    // Bodies return errors as values; this only guards the promise of
    // "settled exactly once" against a fault that slipped through.
    fault = e.what();
  }
  answer(*post_ui, respond, CommandError{"internal error: " + fault});
}

}  // namespace

Dispatcher::Dispatcher(const CommandTable& table, CommandEnv& env, TaskRuntime& runtime, UiPost post_ui)
    : table_(table), env_(env), runtime_(runtime), post_ui_(std::move(post_ui)) {}

bool Dispatcher::dispatch(std::string_view name, Json args, Responder&& respond) {
  auto bound = table_.lookup(name);
  if (!bound) return false;
  const CommandRow* row = bound->row;
  if (row->runs == Runs::Ui) {
    Result<CommandArgs> read = read_arguments(row->name, args, row->args.data(), row->args.size());
    if (!read) {
      respond(std::move(read).error());
      return true;
    }
    if (bound->later) {
      // The body answers once, now or from a later turn of the main loop; a
      // fault that escapes it before it answered is answered here.
      auto pending = std::make_shared<Responder>(std::move(respond));
      Responder once = [pending](Result<Json> r) {
        if (!*pending) return;
        Responder take = std::move(*pending);
        *pending = nullptr;
        take(std::move(r));
      };
      try {
        (*bound->later)(read.value(), env_, once);
      } catch (const std::exception& e) {
        once(CommandError{std::string("internal error: ") + e.what()});
      }
      return true;
    }
    try {
      respond((*bound->sync)(read.value(), env_));
    } catch (const std::exception& e) {
      respond(CommandError{std::string("internal error: ") + e.what()});
    }
    return true;
  }
  runtime_.spawn(run_task(row, bound->task, std::move(args), &env_, &post_ui_, std::move(respond)));
  return true;
}

}  // namespace ornave

// Runs bound commands headless against a fake service: the arguments are read
// as the dispatcher reads them (table order, the host's argument errors), the
// body runs as a task on a task runtime, and the call waits for its outcome.
//
//   FakeService svc;
//   CommandRunner run(svc);
//   Result<Json> r = run("get_positions", {{"jwt", "t"}, {"orgId", "w1"}});
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "connectors/commands.h"
#include "fake_service/fake_service.h"
#include "lib/command_env.h"
#include "lib/command_table.h"
#include "lib/runtime.h"
#include "org_api/commands.h"

namespace ornave::testing {

class CommandRunner {
 public:
  explicit CommandRunner(const FakeService& svc) : CommandRunner(svc.base_url()) {}
  explicit CommandRunner(std::string base_url, unsigned workers = 2) : runtime_(workers, 1) {
    bind_org_commands(table_);
    bind_connector_commands(table_);
    env_.service_base_url = std::move(base_url);
    env_.ca_file = FakeService::ca_file();
    env_.runtime = &runtime_;
  }

  Result<Json> operator()(std::string_view name, const Json& args) {
    auto outcome = start(name, args);
    if (outcome.wait_for(std::chrono::seconds(600)) != std::future_status::ready) {
      return CommandError{"test: the command did not settle within 600 s"};
    }
    return outcome.get();
  }

  // The same call without waiting for it: the outcome comes when it settles.
  std::future<Result<Json>> start(std::string_view name, const Json& args) {
    auto done = std::make_shared<std::promise<Result<Json>>>();
    auto outcome = done->get_future();
    auto bound = table_.lookup(name);
    if (!bound) {
      done->set_value(command_not_found(name));
      return outcome;
    }
    Result<CommandArgs> read = read_arguments(name, args, bound->row->args.data(), bound->row->args.size());
    if (!read) {
      done->set_value(std::move(read).error());
      return outcome;
    }
    asio::co_spawn(runtime_.io(), settle((*bound->task)(std::move(read).value(), env_), done), asio::detached);
    return outcome;
  }

  const CommandTable& table() const { return table_; }
  CommandEnv& env() { return env_; }

 private:
  static asio::awaitable<void> settle(Task task, std::shared_ptr<std::promise<Result<Json>>> done) {
    done->set_value(co_await std::move(task));
  }

  CommandTable table_;
  CommandEnv env_;
  TaskRuntime runtime_;
};

}  // namespace ornave::testing

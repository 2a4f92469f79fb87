// The program that updates itself in the end-to-end test: it runs
// install_update once, as the host would, and reports how the call settled.
//
//   update_probe <manifest url> <CA file> <config folder> <public key> <released marker>
//
// Exit codes: 0 only through the host's exit_process after a restart; 3 when
// the call was rejected (the text on standard output); 4 when it resolved with
// null; 2 for wrong use.
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <cstdio>
#include <iostream>
#include <optional>

#include "lib/command_env.h"
#include "lib/command_table.h"
#include "lib/runtime.h"
#include "updater/commands.h"
#include "updater/probe_host.h"

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  ornave::updater::testing::ProbeHost host("0.1.73", argv[3], argv[5]);
  ornave::TaskRuntime runtime(2, 2);
  ornave::CommandEnv env;
  env.update_manifest_url = argv[1];
  env.ca_file = argv[2];
  env.update_public_key = argv[4];
  env.runtime = &runtime;
  env.host = &host;

  ornave::CommandTable table;
  ornave::bind_update_commands(table);
  auto bound = table.lookup("install_update");
  if (!bound || !bound->task) return 2;
  auto call = [&]() -> asio::awaitable<std::optional<ornave::Result<ornave::Json>>> {
    co_return co_await (*bound->task)(ornave::CommandArgs{}, env);
  };
  ornave::Result<ornave::Json> result = *asio::co_spawn(runtime.io(), call, asio::use_future).get();
  if (!result) {
    std::cout << result.error().text << std::flush;
    return 3;
  }
  std::cout << result->dump() << std::flush;
  return result->is_null() ? 4 : 5;
}

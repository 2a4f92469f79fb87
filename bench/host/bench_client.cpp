// The client as built, plus one bench-only binding: check_update answers null
// at once, so that concurrent calls measure the asynchronous road (task on the
// runtime, answer posted back to the UI thread) without any network.
#include "host/run.h"
#include "lib/command_table.h"

int main(int argc, char** argv) {
  return ornave::host::process_entry(argc, argv, [](ornave::CommandTable& table) {
    table.bind_task("check_update",
                    [](ornave::CommandArgs, ornave::CommandEnv&) -> ornave::Task { co_return ornave::Json(nullptr); });
  });
}

#include "lib/shell_commands.h"

#include "lib/command_env.h"
#include "lib/command_table.h"
#include "lib/rec_state.h"

namespace ornave {

void bind_shell_commands(CommandTable& table) {
  // Clears the recording flag and nothing else: the recorder thread notices at
  // its next one-second step, uploads what remains and ends. Never fails.
  table.bind_sync("rec_stop", [](const CommandArgs&, CommandEnv& env) -> Result<Json> {
    env.rec_state->recording->store(false, std::memory_order_seq_cst);
    return Json(nullptr);
  });
}

}  // namespace ornave

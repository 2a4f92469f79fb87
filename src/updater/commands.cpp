#include "updater/commands.h"

#include "lib/command_table.h"

namespace ornave {

void bind_update_commands(CommandTable& /*table*/) {}

}  // namespace ornave

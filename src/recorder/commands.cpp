#include "recorder/commands.h"

#include "lib/command_table.h"

namespace ornave {

void bind_recorder_commands(CommandTable& /*table*/) {}

}  // namespace ornave

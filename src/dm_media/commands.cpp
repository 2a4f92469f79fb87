#include "dm_media/commands.h"

#include "lib/command_table.h"

namespace ornave {

void bind_media_commands(CommandTable& /*table*/) {}

}  // namespace ornave

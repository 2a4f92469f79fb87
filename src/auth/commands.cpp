#include "auth/commands.h"

#include "lib/command_table.h"

namespace ornave {

void bind_auth_commands(CommandTable& /*table*/) {}

}  // namespace ornave

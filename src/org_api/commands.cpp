#include "org_api/commands.h"

#include "lib/command_table.h"

namespace ornave {

void bind_org_commands(CommandTable& /*table*/) {}

}  // namespace ornave

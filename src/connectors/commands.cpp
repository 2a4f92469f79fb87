#include "connectors/commands.h"

#include "lib/command_table.h"

namespace ornave {

void bind_connector_commands(CommandTable& /*table*/) {}

}  // namespace ornave

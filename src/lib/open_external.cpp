#include "lib/open_external.h"

#include "lib/command_table.h"

namespace ornave {

void bind_link_commands(CommandTable& /*table*/) {}

}  // namespace ornave

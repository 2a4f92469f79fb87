/*
 * Passes the caller's one command table by reference through the bind function of each module in
 * turn, keeping no state of its own.
 */
#include "host/all_commands.h"

#include "auth/commands.h"
#include "connectors/commands.h"
#include "dm_media/commands.h"
#include "lib/command_table.h"
#include "lib/open_external.h"
#include "lib/shell_commands.h"
#include "org_api/commands.h"
#include "recorder/commands.h"
#include "updater/commands.h"

namespace ornave {

void bind_all_commands(CommandTable& table) {
  // A new module joins by its own call in this list.
  bind_shell_commands(table);
  bind_link_commands(table);
  bind_auth_commands(table);
  bind_org_commands(table);
  bind_connector_commands(table);
  bind_media_commands(table);
  bind_recorder_commands(table);
  bind_update_commands(table);
}

}  // namespace ornave

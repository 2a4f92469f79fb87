#include "dm_media/commands.h"

#include "lib/media_auth.h"
#include "dm_media/media_save.h"
#include "lib/command_env.h"
#include "lib/command_table.h"

namespace ornave {

void bind_media_commands(CommandTable& table) {
  // Both values replaced together, exactly as given; empty ones are stored too
  // and make later media requests answer 401. Never fails.
  table.bind_sync("dm_media_auth", [](const CommandArgs& a, CommandEnv& env) -> Result<Json> {
    if (env.media_auth) env.media_auth->replace(a.str("jwt"), a.str("workspaceId"));
    return Json(nullptr);
  });
  table.bind_task("dm_media_save", dm_media_save);
}

}  // namespace ornave

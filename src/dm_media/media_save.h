// dm_media_save: asks where to save a message's media, downloads it without a
// range through `media_client` and writes it there. Resolves with the path, or
// null when the user cancels the dialog; rejects with one code word:
// "no_session", "bad_id", "dialog_failed", "bad_path", "network", "http_<n>",
// "body", "write_join", "write".
#pragma once

#include "lib/command_table.h"

namespace ornave {

Task dm_media_save(CommandArgs args, CommandEnv& env);

}  // namespace ornave

#include "recorder/commands.h"

#include "lib/command_env.h"
#include "lib/command_table.h"
#include "recorder/recording.h"

namespace ornave {

void bind_recorder_commands(CommandTable& table) {
  // rec_start: jwt, meetingId, participantId, speaker -> null | "already_recording"
  table.bind_sync("rec_start", [](const CommandArgs& a, CommandEnv& env) -> Result<Json> {
    recorder::RecorderJob job{
        .service_origin = env.service_base_url,
        .meeting_id = a.str("meetingId"),
        .jwt = a.str("jwt"),
        .participant_id = a.str("participantId"),
        .speaker = a.str("speaker"),
        .ca_file = env.ca_file,
        .recording = nullptr,
        .secs = nullptr,
    };
    return recorder::start_recording(*env.rec_state, std::move(job), recorder::default_recorder_platform());
  });

  // rec_status: -> {"running": bool, "secs": n}
  table.bind_sync("rec_status", [](const CommandArgs&, CommandEnv& env) -> Result<Json> {
    return recorder::status_json(recorder::recording_status(*env.rec_state));
  });
}

}  // namespace ornave

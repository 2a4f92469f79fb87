/*
 * Registers the two synchronous recorder commands as thin adapters: one turns arguments and
 * environment into a job for start_recording, the other turns the shared state into JSON.
 */
#include "recorder/commands.h"

#include "lib/command_env.h"
#include "lib/command_table.h"
#include "recorder/recording.h"

namespace ornave {

void bind_recorder_commands(CommandTable& table) {
  // rec_start: jwt, meetingId, participantId, speaker -> null | "already_recording"
  table.bind_sync("rec_start", [](const CommandArgs& a, CommandEnv& env) -> Result<Json> {
    recorder::RecorderJob job = recorder::recorder_job(a, env);
    // The job's recording and secs handles are still null here; start_recording fills them.
    return recorder::start_recording(*env.rec_state, std::move(job), recorder::default_recorder_platform());
  });

  // rec_status: -> {"running": bool, "secs": n}
  table.bind_sync("rec_status", [](const CommandArgs&, CommandEnv& env) -> Result<Json> {
    return recorder::status_json(recorder::recording_status(*env.rec_state));
  });
}

}  // namespace ornave

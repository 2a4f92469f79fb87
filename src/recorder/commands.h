/*
 * Declares the function that adds the recorder commands to a CommandTable.
 */
#pragma once

namespace ornave {
class CommandTable;
void bind_recorder_commands(CommandTable& table);
}  // namespace ornave

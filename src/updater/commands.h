/*
 * Declares the function that adds the update commands to a CommandTable.
 */
#pragma once

namespace ornave {
class CommandTable;
void bind_update_commands(CommandTable& table);
}  // namespace ornave

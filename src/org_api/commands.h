/*
 * Declares the function that registers the organisation commands in a CommandTable.
 */
#pragma once

namespace ornave {
class CommandTable;
void bind_org_commands(CommandTable& table);
}  // namespace ornave

/*
 * Declares the one entry point that adds the account and session commands to a table.
 */
#pragma once

namespace ornave {
class CommandTable;
void bind_auth_commands(CommandTable& table);
}  // namespace ornave

#pragma once

namespace ornave {
class CommandTable;
// Binds every module's command bodies to the table.
void bind_all_commands(CommandTable& table);
}  // namespace ornave

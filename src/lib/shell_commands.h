#pragma once

namespace ornave {
class CommandTable;
// rec_stop: the one body the dispatcher's own module owns.
void bind_shell_commands(CommandTable& table);
}  // namespace ornave

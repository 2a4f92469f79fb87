#pragma once

namespace ornave {
class CommandTable;
// open_external: allow-listed https links in the default browser.
void bind_link_commands(CommandTable& table);
}  // namespace ornave

/*
 * Adds the media sign-in and save commands to the given table.
 */
#pragma once

namespace ornave {
class CommandTable;
void bind_media_commands(CommandTable& table);
}  // namespace ornave

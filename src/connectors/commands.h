/*
 * Adds the connector commands to the table the caller passes in.
 */
#pragma once

namespace ornave {
class CommandTable;
void bind_connector_commands(CommandTable& table);
}  // namespace ornave

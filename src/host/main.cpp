// Placeholder entry until the GTK host lands.
#include <cstdio>

#include "lib/all_commands.h"
#include "lib/command_table.h"

int main() {
  ornave::CommandTable table;
  ornave::bind_all_commands(table);
  std::printf("ORNAVE: %zu commands bound\n", table.bound_count());
  return 0;
}

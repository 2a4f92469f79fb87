// Runs open_external once through the command table with the desktop
// launcher, in a process of its own so that GIO reads the XDG folders the
// test prepared. Prints the reply as JSON, or "error: <text>".
#include <iostream>

#include "lib/command_env.h"
#include "lib/command_table.h"
#include "lib/open_external.h"
#include "platform/browser_launcher.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  ornave::CommandTable table;
  ornave::bind_link_commands(table);
  auto launcher = ornave::make_desktop_browser_launcher();
  ornave::CommandEnv env;
  env.launcher = launcher.get();
  ornave::CommandArgs args;
  args.put("url", argv[1]);
  auto bound = table.lookup("open_external");
  if (!bound || !bound->sync) return 2;
  auto r = (*bound->sync)(args, env);
  if (r.ok()) {
    std::cout << r.value().dump() << "\n";
    return 0;
  }
  std::cout << "error: " << r.error().text << "\n";
  return 1;
}

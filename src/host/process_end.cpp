#include "host/process_end.h"

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "lib/temp_files.h"

namespace ornave::host {

void take_over_process_end(const std::filesystem::path& config_dir) {
  // Through the main loop, not in the signal handler itself: the removal
  // takes locks and the file system, which a handler must not. (Taken
  // before the clean-up below, so that a run whose leftovers are gone has
  // them.)
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        sig, +[](gpointer number) -> gboolean { end_process(128 + GPOINTER_TO_INT(number)); }, GINT_TO_POINTER(sig));
  }
  temp_files().keep_record(config_dir);
}

void end_process(int code) {
  temp_files().remove_all();
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace ornave::host

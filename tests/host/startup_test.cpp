// The start-up failure paths of the real binary, by fault injection (test
// builds read ORNAVE_TEST_FAULT): each ends with exit code 101 and exactly one
// line on standard error, before any window exists.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

struct Outcome {
  int code = -1;
  std::string err;
};

Outcome run_client(const std::string& env) {
  std::string cmd = "env " + env + " " ORNAVE_BINARY " 2>&1 >/dev/null";
  Outcome o;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return o;
  std::array<char, 512> buf{};
  while (std::fgets(buf.data(), buf.size(), p)) o.err += buf.data();
  int status = pclose(p);
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

struct Case {
  const char* env;
  const char* line;
};

TEST(Startup, EveryFailureExits101WithOneLine) {
  // -u DISPLAY etc. keep the faults that come before the display from ever
  // reaching it, and make "no display" itself one of the cases. A bus that
  // cannot be reached keeps another client on the tests' bus (a real-window
  // test running beside this one) from being asked to come forward instead:
  // that launch would end at once with 0 and say nothing.
  const std::string base =
      "-u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/ornave-no-bus ORNAVE_TEST_FAULT=";
  for (Case c :
       {Case{"context-thread", "ORNAVE: unable to create thread with 8MiB stack: Resource temporarily unavailable\n"},
        Case{"context-build", "ORNAVE: the generated application context failed during creation\n"},
        Case{"host-build", "ORNAVE: the application could not be run: injected fault\n"},
        Case{"none", "ORNAVE: the application could not be run: cannot open the display\n"}}) {
    Outcome o = run_client(base + c.env);
    EXPECT_EQ(o.code, 101) << c.env;
    EXPECT_EQ(o.err, c.line) << c.env;
  }
}

}  // namespace

// The desktop launcher for real: a desktop entry under a private
// XDG_DATA_HOME is made the default handler of https through mimeapps.list,
// and its program records the arguments it was started with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/eventually.h"

namespace ornave {
namespace {

namespace fs = std::filesystem;
extern "C" char** environ;

struct ProbeRun {
  int exit_code = -1;
  std::string out;
};

class DesktopLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "ornave-launcher.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    for (const char* sub : {"data/applications", "config", "bin", "none"}) fs::create_directories(dir_ / sub);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const fs::path& p, const std::string& text, bool executable = false) {
    std::ofstream(p) << text;
    if (executable) fs::permissions(p, fs::perms::owner_all);
  }

  // Registers `program` as the default https handler.
  void install_handler(const fs::path& program) {
    write(dir_ / "data/applications/fake-browser.desktop",
          "[Desktop Entry]\nType=Application\nName=Fake browser\nExec=" + program.string() +
              " %u\nMimeType=x-scheme-handler/https;\n");
    write(dir_ / "config/mimeapps.list", "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n");
  }

  // Runs the probe with only our XDG folders visible (no system handlers), and
  // without display or bus variables so that GIO starts nothing else.
  ProbeRun run_probe(const std::string& url) {
    std::vector<std::string> vars = {"XDG_DATA_HOME=" + (dir_ / "data").string(),
                                     "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                                     "XDG_DATA_DIRS=" + (dir_ / "none").string(),
                                     "XDG_CONFIG_DIRS=" + (dir_ / "none").string(), "HOME=" + dir_.string()};
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      if (v.starts_with("PATH=") || v.starts_with("ASAN_OPTIONS=") || v.starts_with("UBSAN_OPTIONS=") ||
          v.starts_with("LANG=") || v.starts_with("LC_ALL=")) {
        vars.emplace_back(v);
      }
    }
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);

    // Output goes to a file: a pipe would stay open for as long as the
    // browser, which inherits the probe's standard handles, keeps running.
    const std::string out_path = (dir_ / "probe.out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string probe = LAUNCHER_PROBE;
    std::string arg = url;
    char* argv[] = {probe.data(), arg.data(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, probe.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ProbeRun run;
    int status = 0;
    waitpid(pid, &status, 0);
    std::stringstream text;
    text << std::ifstream(out_path).rdbuf();
    run.out = text.str();
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  // What the fake browser wrote: its argument count, then each argument.
  std::optional<std::string> wait_for_record() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(dir_ / "received")) {
        std::stringstream s;
        s << std::ifstream(dir_ / "received").rdbuf();
        return s.str();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  fs::path dir_;
};

TEST_F(DesktopLauncherTest, DefaultHandlerGetsExactlyTheNormalisedAddress) {
  // The browser records its arguments and then runs until the test lets it
  // end (or, should the command wait for it, for a minute on its own), and
  // marks its end: the command returned without waiting for the browser only
  // if the browser has not ended when it returns.
  const auto recorder = dir_ / "bin/fake-browser";
  const std::string part = (dir_ / "received.part").string();
  write(recorder,
        "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + part + "\"\nmv \"" + part + "\" \"" +
            (dir_ / "received").string() + "\"\ni=0\nwhile [ ! -e \"" + (dir_ / "let-go").string() +
            "\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\ntouch \"" + (dir_ / "ended").string() + "\"\n",
        true);
  install_handler(recorder);

  // Characters a shell would act on reach the browser as one plain argument.
  auto run = run_probe("HTTPS://Docs.GitHub.COM:8443/a b/$(touch x);'q'?q=`id`&r=\"1\"#top");
  EXPECT_FALSE(fs::exists(dir_ / "ended")) << "the command waited for the browser to end";
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(run.out, "null\n");
  auto record = wait_for_record();
  ASSERT_TRUE(record) << "the fake browser was not started";
  EXPECT_EQ(*record, "1\nhttps://docs.github.com:8443/a%20b/$(touch%20x);'q'?q=`id`&r=%221%22#top\n");
  EXPECT_FALSE(fs::exists(dir_ / "x"));
  write(dir_ / "let-go", "");
  EXPECT_TRUE(testing::eventually([&] { return fs::exists(dir_ / "ended"); }, std::chrono::seconds(60)));
}

TEST_F(DesktopLauncherTest, RefusedAddressStartsNothing) {
  const auto recorder = dir_ / "bin/fake-browser";
  write(recorder, "#!/bin/sh\ntouch \"" + (dir_ / "received").string() + "\"\n", true);
  install_handler(recorder);
  auto run = run_probe("https://evil.example/");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "error: external_url_host_forbidden\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(dir_ / "received"));
}

// GLib starts the handler through its gio-launch-desktop helper, so a handler
// that fails once started (here: its interpreter is missing) is not a start
// failure; whether the browser succeeds is not observed.
TEST_F(DesktopLauncherTest, HandlerFailingAfterItsStartIsNotObserved) {
  const auto broken = dir_ / "bin/broken-browser";
  write(broken, "#!/nonexistent/interpreter\n", true);
  install_handler(broken);
  auto run = run_probe("https://github.com/");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(run.out, "null\n");
}

// No handler for https at all: the launch cannot start, and GIO's own text
// (on this system "Operation not supported") is the command's error.
TEST_F(DesktopLauncherTest, NoHandlerIsAStartFailureWithTheSystemsText) {
  auto run = run_probe("https://github.com/");
  EXPECT_EQ(run.exit_code, 1);
  ASSERT_TRUE(run.out.starts_with("error: ")) << run.out;
  EXPECT_GT(run.out.size(), std::string("error: \n").size()) << run.out;
  EXPECT_EQ(run.out.find("external_url_"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace ornave

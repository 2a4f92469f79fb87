// A save under way when the process ends, each way the client can end by
// its own choice or be told to: the window's close, SIGTERM, SIGINT and
// SIGHUP. None leaves the save's temporary file beside the user's file, and
// the user's file stays as it was; what a crash left is removed at the next
// start. (The process is save_end_probe, which ends as the client does.)
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include "lib/temp_files.h"

extern char** environ;

namespace ornave {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SaveEndTest : public ::testing::Test {
 protected:
  SaveEndTest() {
    dir_ = fs::temp_directory_path() / ("ornave-save-end-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "save");
    fs::create_directories(dir_ / "config");
  }
  ~SaveEndTest() override { fs::remove_all(dir_); }

  // The probe, its standard input a pipe of ours.
  pid_t start(const std::string& second) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const std::string config = (dir_ / "config").string();
    char* argv[] = {const_cast<char*>(SAVE_END_PROBE), const_cast<char*>(config.c_str()),
                    const_cast<char*>(second.c_str()), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, SAVE_END_PROBE, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    stdin_ = fds[1];
    return pid;
  }
  // The probe's exit code, or -signal when a signal ended it.
  static int wait_for(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  std::vector<std::string> temporaries() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_ / "save"))
      if (is_temporary_name(e.path().filename().native()) && fs::file_size(e.path()) > 0)
        out.push_back(e.path().filename());
    return out;
  }
  std::vector<fs::path> names(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
    return out;
  }

  fs::path dir_;
  int stdin_ = -1;
};

TEST_F(SaveEndTest, NoEndOfTheProcessLeavesTheTemporaryBehind) {
  struct Case {
    const char* name;
    int signal;  // 0: the window's close
    int exit_code;
  } cases[] = {
      {"the window's close", 0, 0},
      {"SIGTERM", SIGTERM, 128 + SIGTERM},
      {"SIGINT", SIGINT, 128 + SIGINT},
      {"SIGHUP", SIGHUP, 128 + SIGHUP},
  };
  const fs::path target = dir_ / "save" / "keep.m4a";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(target) << "precious";
    const pid_t pid = start(target.string());
    // Under way: the first batch is on the disk and the download stalls.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (temporaries().empty() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(temporaries().size(), 1u) << "the save never got under way";
    if (c.signal == 0) {
      ASSERT_EQ(::write(stdin_, "close\n", 6), 6);
    } else {
      ::kill(pid, c.signal);
    }
    EXPECT_EQ(wait_for(pid), c.exit_code);
    ::close(stdin_);
    EXPECT_EQ(names(dir_ / "save"), std::vector<fs::path>{"keep.m4a"});
    EXPECT_EQ(read_file(target), "precious");
    EXPECT_TRUE(names(dir_ / "config").empty()) << "a record of nothing under way";
  }
}

TEST_F(SaveEndTest, WhatACrashLeftIsRemovedAtTheNextStart) {
  const fs::path left = dir_ / "save" / ".ornave-0123456789abcdef.part";
  {
    TempFiles crashed;  // a run that ended without a word mid-save
    crashed.keep_record(dir_ / "config" / "temporaries");
    ASSERT_TRUE(crashed.create(left, [&] {
      std::ofstream(left) << "partial";
      return Status(Unit{});
    }));
  }
  std::ofstream(dir_ / "save" / "keep.m4a") << "precious";
  EXPECT_EQ(wait_for(start("start")), 0);
  ::close(stdin_);
  EXPECT_EQ(names(dir_ / "save"), std::vector<fs::path>{"keep.m4a"});
  EXPECT_TRUE(names(dir_ / "config").empty());
}

}  // namespace
}  // namespace ornave

// A save under way when the process ends, each way the client can end by
// its own choice or be told to: the window's close, SIGTERM, SIGINT and
// SIGHUP. None leaves the save's temporary file beside the user's file, and
// the user's file stays as it was; what a crash left is removed at the next
// start. (The process is save_end_probe, which ends as the client does.)
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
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

  // A probe, its standard input a pipe of ours.
  struct Probe {
    pid_t pid = -1;
    int in = -1;
    void say(const std::string& line) const {
      const std::string text = line + "\n";
      EXPECT_EQ(::write(in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
  };
  Probe spawn(const std::string& second) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const std::string config = (dir_ / "config").string();
    char* argv[] = {const_cast<char*>(SAVE_END_PROBE), const_cast<char*>(config.c_str()),
                    const_cast<char*>(second.c_str()), nullptr};
    Probe probe;
    EXPECT_EQ(::posix_spawn(&probe.pid, SAVE_END_PROBE, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    probe.in = fds[1];
    return probe;
  }
  pid_t start(const std::string& second) {
    Probe probe = spawn(second);
    stdin_ = probe.in;
    return probe.pid;
  }
  // The probe's exit code, or -signal when a signal ended it.
  static int wait_for(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  // How a probe ended, and the most memory it held; one that is still there
  // after `limit` (a start that hangs) or that grows past `memory_limit`
  // (a start that reads without end) is killed.
  struct End {
    int code = 0;  // as wait_for's
    long peak_kib = 0;
    bool killed = false;
  };
  static End wait_bounded(pid_t pid, std::chrono::seconds limit, long memory_limit_kib) {
    End end;
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      struct rusage usage {};
      const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
      if (done == pid) {
        end.code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        end.peak_kib = usage.ru_maxrss;
        return end;
      }
      if (!end.killed && (std::chrono::steady_clock::now() > give_up || resident_kib(pid) > memory_limit_kib)) {
        ::kill(pid, SIGKILL);
        end.killed = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  static long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    return 0;
  }
  // Waits until `pred` holds (the probes' saves get under way in their own time).
  template <class Pred>
  static bool comes_true(Pred pred) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!pred() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pred();
  }
  std::vector<fs::path> files(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  // A probe with a save under way to `target`, and the save's temporary.
  std::pair<Probe, fs::path> saving(const fs::path& target) {
    const std::vector<std::string> before = temporaries();
    Probe probe = spawn(target.string());
    std::string made;
    comes_true([&] {
      for (const std::string& t : temporaries())
        if (std::find(before.begin(), before.end(), t) == before.end()) made = t;
      return !made.empty();
    });
    EXPECT_FALSE(made.empty()) << "the save never got under way";
    return {probe, dir_ / "save" / made};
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
    crashed.keep_record(dir_ / "config");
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

// Two processes on one config folder (two first launches, the update's
// restart, no session bus for the single-instance guard): neither touches
// what the other has under way, and what one left by a crash goes at the
// next start all the same.
TEST_F(SaveEndTest, TwoProcessesOnOneConfigFolderKeepToTheirOwnTemporaries) {
  std::ofstream(dir_ / "save" / "keep.m4a") << "precious";
  auto [first, first_temp] = saving(dir_ / "save" / "first.m4a");
  const std::vector<fs::path> first_record = files(dir_ / "config");
  ASSERT_FALSE(first_record.empty());

  auto [second, second_temp] = saving(dir_ / "save" / "second.m4a");
  EXPECT_TRUE(fs::exists(first_temp)) << "the second's start removed the first's save";
  second.say("close");
  EXPECT_EQ(wait_for(second.pid), 0);
  ::close(second.in);
  EXPECT_FALSE(fs::exists(second_temp));
  EXPECT_TRUE(fs::exists(first_temp)) << "the second's close removed the first's save";
  for (const fs::path& f : first_record) EXPECT_TRUE(fs::exists(f)) << "the second's close dropped " << f;

  // The first crashes: the next start finds its record and removes its leftover.
  ::kill(first.pid, SIGKILL);
  EXPECT_EQ(wait_for(first.pid), -SIGKILL);
  ::close(first.in);
  ASSERT_TRUE(fs::exists(first_temp));
  EXPECT_EQ(wait_for(start("start")), 0);
  ::close(stdin_);
  EXPECT_EQ(names(dir_ / "save"), std::vector<fs::path>{"keep.m4a"});
  EXPECT_TRUE(names(dir_ / "config").empty());
}

// A record in the config folder that was damaged or planted after its
// process crashed: no entry of it costs the user a file, and the next start
// ends as it should, soon and in little memory.
TEST_F(SaveEndTest, ADamagedRecordCostsNoFileAndNoStart) {
  const fs::path thesis = dir_ / "docs" / "thesis.odt";
  // Someone else's temporary of the same name form, in a folder of theirs.
  const fs::path foreign = dir_ / "elsewhere" / ".ornave-00112233445566ff.part";
  fs::create_directories(thesis.parent_path());
  fs::create_directories(foreign.parent_path());
  auto entry = [](const fs::path& p) { return std::to_string(p.native().size()) + " " + p.native(); };
  auto naming = [&](const std::string& path) {
    // The crashed run's own entry, made to name `path` instead.
    return [&, path](const fs::path& record, const fs::path& temp) {
      std::string text = read_file(record);
      const std::size_t at = text.find(entry(temp));
      ASSERT_NE(at, std::string::npos) << "the record does not name its temporary";
      text.replace(at, entry(temp).size(), std::to_string(path.size()) + " " + path);
      std::ofstream(record, std::ios::binary | std::ios::trunc) << text;
    };
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path& record, const fs::path& temp)> damage;
  } cases[] = {
      {"an entry with a NUL byte before a temporary's name",
       [&](const fs::path& record, const fs::path& temp) {
         naming(thesis.native() + std::string(1, '\0') + "/" + temp.filename().native())(record, temp);
       }},
      {"an entry naming another's temporary", naming(foreign.native())},
      {"an entry through ..", naming((dir_ / "save" / ".." / "elsewhere" / foreign.filename()).native())},
      {"the record is a folder",
       [](const fs::path& record, const fs::path&) {
         fs::remove(record);
         fs::create_directory(record);
       }},
      {"the record is a FIFO",
       [](const fs::path& record, const fs::path&) {
         fs::remove(record);
         ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
       }},
      {"the record is a link to an endless file",
       [](const fs::path& record, const fs::path&) {
         fs::remove(record);
         fs::create_symlink("/dev/zero", record);
       }},
      {"the record is huge",
       [](const fs::path& record, const fs::path&) { fs::resize_file(record, std::uintmax_t{256} << 20); }},
  };
  // What a start takes with nothing to clean up.
  const End plain = wait_bounded(start("start"), std::chrono::seconds(120), 4L << 20);
  ::close(stdin_);
  ASSERT_EQ(plain.code, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(thesis) << "the thesis";
    std::ofstream(foreign) << "someone else's";
    auto [crashed, temp] = saving(dir_ / "save" / "keep.m4a");
    ::kill(crashed.pid, SIGKILL);
    wait_for(crashed.pid);
    ::close(crashed.in);
    std::vector<fs::path> records = files(dir_ / "config");
    ASSERT_FALSE(records.empty());
    for (const fs::path& record : records) c.damage(record, temp);

    const End next = wait_bounded(start("start"), std::chrono::seconds(60), 1L << 20);
    ::close(stdin_);
    EXPECT_FALSE(next.killed) << "the start hung or grew without end";
    EXPECT_EQ(next.code, 0);
    EXPECT_LT(next.peak_kib, plain.peak_kib + (64L << 10)) << "the start read the whole record";
    EXPECT_EQ(read_file(thesis), "the thesis");
    EXPECT_EQ(read_file(foreign), "someone else's");

    fs::remove_all(dir_ / "config");
    fs::create_directories(dir_ / "config");
    for (const fs::path& f : files(dir_ / "save")) fs::remove(f);
  }
}

// A link planted where the next state of a record is written beside it: the
// record is written all the same, and never through the link.
TEST_F(SaveEndTest, ALinkBesideTheRecordIsNeverFollowed) {
  const fs::path thesis = dir_ / "thesis.odt";
  std::ofstream(thesis) << "the thesis";
  auto [probe, temp] = saving(dir_ / "save" / "first.m4a");
  for (const fs::path& record : files(dir_ / "config")) fs::create_symlink(thesis, record.native() + ".new");
  probe.say("save " + (dir_ / "save" / "second.m4a").string());
  ASSERT_TRUE(comes_true([&] { return temporaries().size() == 2; })) << "the second save never got under way";
  EXPECT_EQ(read_file(thesis), "the thesis");
  probe.say("close");
  EXPECT_EQ(wait_for(probe.pid), 0);
  ::close(probe.in);
  EXPECT_TRUE(names(dir_ / "save").empty());
  EXPECT_EQ(read_file(thesis), "the thesis");
}

}  // namespace
}  // namespace ornave

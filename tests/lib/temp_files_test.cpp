// The registry of temporary files under way: what a run that did not end by
// its own choice left is removed at the next start, and only the very files
// it made; a run beside another never removes what the other has under way;
// the end of the process removes every one under way and lets no new one
// begin.
#include "lib/temp_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>
#include <vector>

#include "lib/log.h"

namespace ornave {
namespace {

namespace fs = std::filesystem;

class TempFilesTest : public ::testing::Test {
 protected:
  TempFilesTest()
      : dir_(fs::temp_directory_path() / ("ornave-temps-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "state");
    temps_.keep_record(folder());
  }
  ~TempFilesTest() override { fs::remove_all(dir_); }

  fs::path folder() const { return dir_ / "state"; }
  // The records in the folder, with what they hold.
  std::map<fs::path, std::string> records() const {
    std::map<fs::path, std::string> out;
    for (const auto& e : fs::directory_iterator(folder())) {
      std::ifstream in(e.path(), std::ios::binary);
      out[e.path()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
  }
  // Makes the records' entry of `p` name `spelling` instead.
  void respell(const fs::path& p, const std::string& spelling) {
    auto entry = [](const std::string& path) { return " " + std::to_string(path.size()) + " " + path + "\n"; };
    int respelled = 0;
    for (auto [record, text] : records()) {
      const std::size_t at = text.find(entry(p.native()));
      if (at == std::string::npos) continue;
      text.replace(at, entry(p.native()).size(), entry(spelling));
      std::ofstream(record, std::ios::binary | std::ios::trunc) << text;
      ++respelled;
    }
    EXPECT_EQ(respelled, 1);
  }
  Status make(TempFiles& temps, const fs::path& p) {
    return temps.create(p, [&]() -> Status {
      std::ofstream(p) << "partial";
      return Unit{};
    });
  }

  fs::path dir_;
  TempFiles temps_;  // this run's
  const fs::path a_ = dir_ / ".ornave-000000000000000a.part";
};

TEST(TemporaryNames, AreTheSavesAndTheUpdatesOnly) {
  std::optional<std::string> made = new_temporary_name();
  ASSERT_TRUE(made);
  EXPECT_TRUE(is_temporary_name(*made)) << *made;
  EXPECT_NE(*made, *new_temporary_name());
  for (const char* name : {".ornave-0123456789abcdef.part", "tidewren-update-4242"})
    EXPECT_TRUE(is_temporary_name(name));
  for (const char* name : {"voice.m4a", ".ornave-0123456789abcdef.part.m4a", ".ornave-0123456789ABCDEF.part",
                           ".ornave-0123.part", "tidewren-update-", "tidewren-update-42.exe", ""})
    EXPECT_FALSE(is_temporary_name(name)) << name;
}

// A run that crashed mid-save: its temporaries are named in the record (paths
// of any bytes, a line end too), and the next start removes them, and
// nothing else the record happens to name.
TEST_F(TempFilesTest, WhatACrashedRunLeftIsRemovedAtTheNextStart) {
  const fs::path left = dir_ / ".ornave-0123456789abcdef.part";
  const fs::path user_file = dir_ / "voice.m4a";
  const fs::path link = dir_ / ".ornave-fedcba9876543210.part";
  fs::create_directories(dir_ / "two\nlines");
  const fs::path odd = dir_ / "two\nlines" / ".ornave-00000000000000ff.part";
  std::ofstream(user_file) << "the user's";
  fs::create_symlink(user_file, link);
  const std::map<fs::path, std::string> before = records();
  {
    TempFiles crashed;
    crashed.keep_record(folder());
    ASSERT_TRUE(make(crashed, left));
    ASSERT_TRUE(make(crashed, odd));
    // A damaged record must not cost the user a file.
    ASSERT_TRUE(crashed.create(user_file, [] { return Status(Unit{}); }));
    ASSERT_TRUE(crashed.create(link, [] { return Status(Unit{}); }));
    ASSERT_EQ(records().size(), before.size() + 1);
  }  // never settled: the process ended without a word
  TempFiles next;
  next.keep_record(folder());
  EXPECT_FALSE(fs::exists(left));
  EXPECT_FALSE(fs::exists(odd));
  EXPECT_TRUE(fs::exists(user_file));
  EXPECT_TRUE(fs::is_symlink(link));
  next.remove_all();
  EXPECT_EQ(records(), before) << "the crashed run's record is gone, the live run's stays as it was";
}

// What a record no longer names stays after a crash, even when the very
// file comes back at its name.
TEST_F(TempFilesTest, SettledFilesLeaveTheRecordAndAFailedCreateIsNotRecorded) {
  const fs::path b = dir_ / ".ornave-000000000000000b.part";
  {
    TempFiles run;
    run.keep_record(folder());
    ASSERT_TRUE(make(run, a_));
    EXPECT_FALSE(run.create(b, [] { return Status(fail("no room")); }));
    EXPECT_EQ(run.under_way(), std::set<fs::path>{a_});
    fs::rename(a_, dir_ / "saved.m4a");
    run.settled(a_);
    EXPECT_TRUE(run.under_way().empty());
  }  // a crash
  fs::create_hard_link(dir_ / "saved.m4a", a_);
  std::ofstream{b};  // empty, as one about to be made is
  TempFiles next;
  next.keep_record(folder());
  EXPECT_TRUE(fs::exists(a_));
  EXPECT_TRUE(fs::exists(b));
  EXPECT_TRUE(fs::exists(dir_ / "saved.m4a"));
}

// A crashed run's entry is honoured only while its file is the one the run
// made: the same file (by its device and inode), or, for one the run was
// about to make when it ended, a file still empty; and only in the form a
// run writes it (absolute and plain). An entry in another spelling was not
// written by a run (the record was damaged or planted) and is not acted on,
// even where it still reaches the very file made.
TEST_F(TempFilesTest, WhatARecordNamesGoesOnlyWhileItIsTheFileMade) {
  fs::create_directories(dir_ / "sub");
  auto spelt = [&](std::function<std::string(const fs::path& folder, const std::string& name)> spelling) {
    return [&, spelling](const fs::path& p) { respell(p, spelling(p.parent_path(), p.filename().native())); };
  };
  struct Case {
    const char* name;
    bool crash_before_made;                     // the run ended inside the creation
    std::function<void(const fs::path&)> then;  // what happened to the file after
    bool removed;
  } cases[] = {
      {"the file made", false, [](const fs::path&) {}, true},
      {"another file put at its name", false,
       [&](const fs::path& p) {
         std::ofstream(dir_ / "other") << "another's";
         fs::rename(dir_ / "other", p);
       },
       false},
      {"one about to be made, still empty", true, [](const fs::path&) {}, true},
      {"one about to be made, written by another", true, [](const fs::path& p) { std::ofstream(p) << "another's"; },
       false},
      {"its entry through .", false,
       spelt([](const fs::path& d, const std::string& n) { return (d / "." / n).native(); }), false},
      {"its entry through ..", false,
       spelt([](const fs::path& d, const std::string& n) { return (d / "sub" / ".." / n).native(); }), false},
      {"its entry with a doubled /", false,
       spelt([](const fs::path& d, const std::string& n) { return d.native() + "//" + n; }), false},
      {"its entry relative", false,
       spelt([](const fs::path& d, const std::string& n) { return fs::relative(d / n, fs::current_path()).native(); }),
       false},
      {"its entry with a NUL after the folder", false,
       spelt([](const fs::path& d, const std::string& n) { return d.native() + std::string(1, '\0') + "/" + n; }),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir_ / *new_temporary_name();
    std::map<fs::path, std::string> at_crash;
    {
      TempFiles crashed;
      crashed.keep_record(folder());
      ASSERT_TRUE(crashed.create(p, [&]() -> Status {
        std::ofstream{p};
        at_crash = records();
        return Unit{};
      }));
      if (!c.crash_before_made) at_crash = records();
    }
    for (const auto& [record, text] : at_crash) std::ofstream(record, std::ios::binary | std::ios::trunc) << text;
    c.then(p);
    TempFiles next;
    next.keep_record(folder());
    EXPECT_EQ(fs::exists(p), !c.removed);
    next.remove_all();
    fs::remove(p);
  }
}

// A record's next state is written beside it ("<record>.new") and renamed
// over it. A run that ended while writing its first state leaves that side
// file with no record; the next start removes it, as it removes one beside a
// record whose run ended, and leaves alone a side file whose run lives: one
// still locked by its writer, or one beside a live record.
TEST_F(TempFilesTest, SideFilesOfEndedRunsAreRemoved) {
  ASSERT_EQ(records().size(), 1u);
  const fs::path live_record = records().begin()->first;
  const fs::path writing_first = folder() / "temporaries-00000000000000a3.new";
  const struct {
    const char* what;
    fs::path path;
    bool kept;
  } files[] = {
      {"a first state, its run ended", folder() / "temporaries-00000000000000a1.new", false},
      {"a record, its run ended", folder() / "temporaries-00000000000000a2", false},
      {"beside it", folder() / "temporaries-00000000000000a2.new", false},
      {"a first state being written", writing_first, true},
      {"beside a live record", live_record.native() + ".new", true},
      {"not a side file's name", folder() / "temporaries-00000000000000a.new", true},
  };
  for (const auto& f : files) std::ofstream(f.path, std::ios::binary) << "ornave temporaries 1\n";
  // A run beside, in the middle of writing its first state: the side file is locked.
  const int writing = ::open(writing_first.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(writing, 0);
  ASSERT_EQ(::flock(writing, LOCK_EX | LOCK_NB), 0);

  TempFiles next;
  next.keep_record(folder());
  for (const auto& f : files) EXPECT_EQ(fs::exists(f.path), f.kept) << f.what;
  ::close(writing);
  next.remove_all();
}

// Starts beside each other, each writing its first state while the others
// look for the side files of ended runs: none takes another's side file for
// an ended run's, so every start keeps its record from its first write on.
TEST_F(TempFilesTest, StartsBesideEachOtherEachKeepTheirRecord) {
  // Where a file cannot be made without a name, a start may take a first
  // state in the moment between its making and its lock (one write lost,
  // and logged): no verdict to reach there.
  const int unnamed = ::open(folder().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (unnamed < 0) GTEST_SKIP() << "the folder's file system makes no unnamed files";
  ::close(unnamed);
  std::atomic<int> warnings{0};
  set_log_sink([&](LogLevel level, std::string_view target, std::string_view) {
    if (level == LogLevel::Warn && target == "temporaries") ++warnings;
  });
  std::vector<std::thread> starts;
  for (int t = 0; t < 6; ++t) {
    starts.emplace_back([&] {
      for (int i = 0; i < 150; ++i) {
        TempFiles run;
        run.keep_record(folder());  // a write that fails is logged
        run.remove_all();
      }
    });
  }
  for (std::thread& t : starts) t.join();
  set_log_sink(nullptr);
  EXPECT_EQ(warnings, 0);
  EXPECT_EQ(records().size(), 1u) << "only the live run's record is left";
}

// Runs beside each other on one folder (a second process starting and
// ending while saves of the first go on, from several threads): no start or
// end of the one removes a temporary of the other's.
TEST_F(TempFilesTest, ARunBesideAnotherNeverRemovesItsTemporaries) {
  std::atomic<bool> done{false};
  std::atomic<int> lost{0};
  std::vector<std::thread> savers;
  for (int t = 0; t < 4; ++t) {
    savers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        const fs::path p = dir_ / *new_temporary_name();
        if (!make(temps_, p)) continue;
        std::this_thread::yield();
        if (!fs::exists(p)) ++lost;
        fs::remove(p);
        temps_.settled(p);
      }
    });
  }
  std::thread beside([&] {
    while (!done) {
      TempFiles other;
      other.keep_record(folder());
      other.remove_all();
    }
  });
  for (std::thread& t : savers) t.join();
  done = true;
  beside.join();
  EXPECT_EQ(lost, 0);
  EXPECT_TRUE(temps_.under_way().empty());
}

// A record whose next state cannot be written (here a folder holds the place
// it is written beside the record) is told of in the log, with no path of the
// user's; the temporary is made and known all the same.
TEST_F(TempFilesTest, ARecordThatCannotBeWrittenIsLogged) {
  std::vector<std::string> lines;
  set_log_sink([&](LogLevel level, std::string_view target, std::string_view line) {
    if (level == LogLevel::Warn && target == "temporaries") lines.emplace_back(line);
  });
  ASSERT_EQ(records().size(), 1u);
  fs::create_directory(records().begin()->first.native() + ".new");
  EXPECT_TRUE(make(temps_, a_));
  set_log_sink(nullptr);
  EXPECT_EQ(temps_.under_way(), std::set<fs::path>{a_});
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) EXPECT_EQ(line.find(dir_.native()), std::string::npos) << line;
}

TEST_F(TempFilesTest, TheEndRemovesEveryTemporaryAndRefusesNewOnes) {
  const fs::path b = dir_ / "tidewren-update-7";
  ASSERT_TRUE(make(temps_, a_));
  ASSERT_TRUE(make(temps_, b));
  temps_.remove_all();
  EXPECT_FALSE(fs::exists(a_));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_TRUE(records().empty());
  bool made = false;
  EXPECT_FALSE(temps_.create(dir_ / ".ornave-000000000000000c.part", [&] {
    made = true;
    return Status(Unit{});
  }));
  EXPECT_FALSE(made);
}

}  // namespace
}  // namespace ornave

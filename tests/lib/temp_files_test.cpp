// The registry of temporary files under way: what a run that did not end by
// its own choice left is removed at the next start, and only files named as
// temporaries; the end of the process removes every one under way and lets
// no new one begin.
#include "lib/temp_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace ornave {
namespace {

namespace fs = std::filesystem;

class TempFilesTest : public ::testing::Test {
 protected:
  TempFilesTest() {
    dir_ = fs::temp_directory_path() / ("ornave-temps-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "state");
    temps_.keep_record(record());
  }
  ~TempFilesTest() override { fs::remove_all(dir_); }

  fs::path record() const { return dir_ / "state" / "temporaries"; }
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
  {
    TempFiles crashed;
    crashed.keep_record(record());
    ASSERT_TRUE(make(crashed, left));
    ASSERT_TRUE(make(crashed, odd));
    // A damaged record must not cost the user a file.
    ASSERT_TRUE(crashed.create(user_file, [] { return Status(Unit{}); }));
    ASSERT_TRUE(crashed.create(link, [] { return Status(Unit{}); }));
    ASSERT_TRUE(fs::exists(record()));
  }  // never settled: the process ended without a word
  TempFiles next;
  next.keep_record(record());
  EXPECT_FALSE(fs::exists(left));
  EXPECT_FALSE(fs::exists(odd));
  EXPECT_TRUE(fs::exists(user_file));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_FALSE(fs::exists(record())) << "nothing under way, no record";
}

TEST_F(TempFilesTest, SettledFilesLeaveTheRecordAndAFailedCreateIsNotRecorded) {
  ASSERT_TRUE(make(temps_, a_));
  EXPECT_FALSE(temps_.create(dir_ / ".ornave-000000000000000b.part", [] { return Status(fail("no room")); }));
  EXPECT_EQ(temps_.under_way(), std::set<fs::path>{a_});
  fs::rename(a_, dir_ / "saved.m4a");
  temps_.settled(a_);
  EXPECT_TRUE(temps_.under_way().empty());
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(TempFilesTest, TheEndRemovesEveryTemporaryAndRefusesNewOnes) {
  const fs::path b = dir_ / "tidewren-update-7";
  ASSERT_TRUE(make(temps_, a_));
  ASSERT_TRUE(make(temps_, b));
  temps_.remove_all();
  EXPECT_FALSE(fs::exists(a_));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_FALSE(fs::exists(record()));
  bool made = false;
  EXPECT_FALSE(temps_.create(dir_ / ".ornave-000000000000000c.part", [&] {
    made = true;
    return Status(Unit{});
  }));
  EXPECT_FALSE(made);
}

}  // namespace
}  // namespace ornave

/*
 * Exercises the stored version floor on real files in a temporary folder: how it is read, created,
 * replaced, compared with the running version and written. The fixture gives each test its own
 * folder and collects log texts, so a test can tell a quiet fallback from a reported one. The last
 * test stands apart from the fixture and checks how the config folder is derived from environment
 * variables.
 */
#include "updater/version_floor.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <vector>

#include "platform/config_dir.h"
#include "updater/log.h"
#include "updater/test_util.h"

namespace ornave::updater {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

class VersionFloor : public ::testing::Test {
 protected:
  // The sink holds a pointer to this fixture, so it must not outlive it. The text arrives as a
  // view and is copied into a string, because the test reads it after the log call has returned.
  void SetUp() override {
    set_log_sink([this](LogLevel, std::string_view, std::string_view text) { logs_.emplace_back(text); });
  }
  // Replaces the capturing sink before logs_ is destroyed; a later log call would otherwise write
  // through a dangling pointer.
  void TearDown() override { set_log_sink({}); }
  std::filesystem::path config() const { return dir_ / "config" / "com.brastmoor.tidewrendesktop"; }
  std::filesystem::path floor_file() const { return config() / "installed_version_floor"; }
  // Lists what lies beside the floor file, so an empty result shows that no temporary file stayed
  // behind. The folder must exist: directory_iterator throws otherwise.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(config())) {
      if (e.path().filename() != "installed_version_floor") names.push_back(e.path().filename());
    }
    return names;
  }

  TempDir dir_;
  std::vector<std::string> logs_;
};

// Nothing creates the config folder here, so the read has to make the folder as well as the file.
TEST_F(VersionFloor, AMissingFileIsCreatedWithTheCurrentVersion) {
  EXPECT_EQ(read_version_floor(config(), "0.1.73"), "0.1.73");
  EXPECT_EQ(read_file(floor_file()), "0.1.73");
  EXPECT_EQ(installed_version("0.1.73", config()), "0.1.73");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(VersionFloor, ReadingTrimsAndReplacesOnlyBlankOrUnreadableContent) {
  struct Case {
    std::string content;
    std::string floor;
    std::string file_after;
  };
  // Usable content is returned trimmed but the file is not rewritten: " 0.1.80\n" gives "0.1.80"
  // and keeps its space and line end on disk. Text that is no version, such as "letters", still
  // counts as usable. Blank, empty or non-UTF-8 content is replaced by the current version.
  const Case cases[] = {
      {" 0.1.80\n", "0.1.80", " 0.1.80\n"}, {"9999", "9999", "9999"}, {"letters", "letters", "letters"},
      {" \n\t ", "0.1.73", "0.1.73"},       {"", "0.1.73", "0.1.73"}, {"0.1.\xFF", "0.1.73", "0.1.73"},
  };
  for (const auto& c : cases) {
    std::filesystem::create_directories(config());
    write_file(floor_file(), c.content);
    EXPECT_EQ(read_version_floor(config(), "0.1.73"), c.floor) << c.content;
    EXPECT_EQ(read_file(floor_file()), c.file_after) << c.content;
  }
}

// Whatever stands in the file's place, the read settles at once: only a small
// regular file is a floor. A pipe without a writer would hold open() for good
// and a device would be read without end; if the read does not settle, the
// test frees it (a writer for the pipe) and fails.
TEST_F(VersionFloor, OnlyASmallRegularFileIsReadAndTheReadNeverWaits) {
  struct Case {
    const char* name;
    // Returns void because ASSERT_EQ needs that. A failed assertion leaves only this function, not
    // the test.
    std::function<void(const std::filesystem::path&)> arrange;
    std::string floor;
    bool logged;  // ignored with a log line
  };
  // " 0.1.80" is 7 bytes, so the padding brings the text to exactly kMaxFloorBytes; one case adds
  // a single space to go over.
  const std::string padded_to_bound = " 0.1.80" + std::string(kMaxFloorBytes - 7, ' ');
  const Case cases[] = {
      {"a pipe", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "0.1.73", true},
      {"a link to a device", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); }, "0.1.73", true},
      {"a folder", [](const auto& p) { std::filesystem::create_directory(p); }, "0.1.73", true},
      {"larger than the bound", [&](const auto& p) { write_file(p, padded_to_bound + " "); }, "0.1.73", true},
      {"a link to a regular file",
       [&](const auto& p) {
         write_file(dir_ / "elsewhere", "0.1.80");
         std::filesystem::create_symlink(dir_ / "elsewhere", p);
       },
       "0.1.80", false},
      {"as large as the bound", [&](const auto& p) { write_file(p, padded_to_bound); }, "0.1.80", false},
      {"a plain file", [](const auto& p) { write_file(p, "0.1.80\n"); }, "0.1.80", false},
  };
  for (const auto& c : cases) {
    // Clears the pipe, link or folder of the previous round. Links are removed without being
    // followed, so their targets stay.
    std::filesystem::remove_all(config());
    std::filesystem::create_directories(config());
    c.arrange(floor_file());
    logs_.clear();
    // The async policy forces a separate thread; a deferred call would start only in get() and the
    // timeout could not catch a read that hangs.
    auto read = std::async(std::launch::async, [&] { return read_version_floor(config(), "0.1.73"); });
    // Far above the few microseconds the read takes: only a read that waits
    // for something misses it.
    if (read.wait_for(60s) != std::future_status::ready) {
      // Records the failure without returning: the future's destructor waits for the thread, so a
      // stuck read must be released first.
      ADD_FAILURE() << c.name << ": the read did not settle";
      testing::release_fifo_reader(floor_file());
    }
    // After get() the reading thread has finished, so logs_ can be examined without a lock.
    EXPECT_EQ(read.get(), c.floor) << c.name;
    if (c.logged) {
      EXPECT_EQ(logs_.size(), 1u) << c.name;
      for (const auto& line : logs_) {
        EXPECT_TRUE(line.starts_with("update floor: ")) << line;
        EXPECT_EQ(line.find(dir_.path().string()), std::string::npos) << "no path in the log: " << line;
      }
    } else {
      EXPECT_TRUE(logs_.empty()) << c.name << ": " << (logs_.empty() ? "" : logs_[0]);
    }
  }
}

TEST_F(VersionFloor, InstalledVersionIsTheNewerOfFloorAndCurrent) {
  std::filesystem::create_directories(config());
  write_file(floor_file(), " 0.1.80\n");
  EXPECT_EQ(installed_version("0.1.73", config()), "0.1.80");
  write_file(floor_file(), "0.1.70");
  EXPECT_EQ(installed_version("0.1.73", config()), "0.1.73");
  // "letters" is a floor when read, but it does not win the comparison, so the current version
  // stands.
  write_file(floor_file(), "letters");
  EXPECT_EQ(installed_version("0.1.73", config()), "0.1.73");
}

TEST_F(VersionFloor, WritingStoresTheTextUnchangedThroughARename) {
  // Writing does not trim or check the text, unlike reading: the spaces and the "v" reach the
  // disk.
  write_version_floor(config(), " v0.1.80 ");
  EXPECT_EQ(read_file(floor_file()), " v0.1.80 ");
  write_version_floor(config(), "0.1.81");
  EXPECT_EQ(read_file(floor_file()), "0.1.81");
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(logs_.empty());
}

TEST_F(VersionFloor, AnUnusableFolderFallsBackToTheCurrentVersion) {
  // A regular file where the folder should be.
  write_file(dir_ / "config", "not a folder");
  EXPECT_EQ(read_version_floor(config(), "0.1.73"), "0.1.73");
  ASSERT_EQ(logs_.size(), 1u);
  // The reason between the brackets varies, so only the fixed start and end are compared.
  EXPECT_TRUE(logs_[0].starts_with("update floor: config dir 접근 실패(")) << logs_[0];
  EXPECT_TRUE(logs_[0].ends_with("), local 버전으로 대체")) << logs_[0];
  write_version_floor(config(), "0.1.80");  // returns quietly
  // Still the single line from the read; the write added none.
  EXPECT_EQ(logs_.size(), 1u);
  EXPECT_EQ(read_version_floor({}, "0.1.73"), "0.1.73");
}

// Here the folder is usable and only the last step fails, which is logged, unlike the quiet return
// for an unusable folder above.
TEST_F(VersionFloor, AFailedWriteIsLogged) {
  std::filesystem::create_directories(floor_file());  // a folder in the file's place: rename fails
  write_version_floor(config(), "0.1.80");
  ASSERT_EQ(logs_.size(), 1u);
  EXPECT_TRUE(logs_[0].starts_with("update floor 기록 실패: ")) << logs_[0];
}

TEST(AppConfigDir, FollowsXdgConfigHomeOrFallsBackToHomeDotConfig) {
  const char* saved_xdg = std::getenv("XDG_CONFIG_HOME");
  const char* saved_home = std::getenv("HOME");
  // Copied at once, since later setenv calls may invalidate the pointers from getenv.
  const std::string xdg = saved_xdg ? saved_xdg : "";
  const std::string home = saved_home ? saved_home : "";

  ::setenv("XDG_CONFIG_HOME", "/tmp/xdg-test", 1);
  EXPECT_EQ(*platform::app_config_dir(), "/tmp/xdg-test/com.brastmoor.tidewrendesktop");
  ::setenv("HOME", "/tmp/home-test", 1);
  ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);  // not absolute: ignored
  EXPECT_EQ(*platform::app_config_dir("app.id"), "/tmp/home-test/.config/app.id");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(*platform::app_config_dir("app.id"), "/tmp/home-test/.config/app.id");

  // XDG_CONFIG_HOME is already unset at this point and needs no else branch; HOME was overwritten
  // and does.
  if (saved_xdg) ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  if (saved_home)
    ::setenv("HOME", home.c_str(), 1);
  else
    ::unsetenv("HOME");
}

}  // namespace
}  // namespace ornave::updater

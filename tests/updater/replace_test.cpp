#include "updater/replace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "lib/temp_files.h"
#include "updater/test_util.h"

namespace ornave::updater {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReplaceExecutable, PutsTheNewBytesAtThePathWithTheOldModeAndNoTemporaryFileLeft) {
  TempDir dir;
  const auto exe = dir / "program";
  write_file(exe, "old program");
  ASSERT_EQ(::chmod(exe.c_str(), 0751), 0);
  struct stat before;
  ASSERT_EQ(::stat(exe.c_str(), &before), 0);

  ASSERT_TRUE(replace_executable(exe, "new program bytes").ok());
  EXPECT_EQ(read_file(exe), "new program bytes");
  struct stat after;
  ASSERT_EQ(::stat(exe.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0751u);
  EXPECT_NE(after.st_ino, before.st_ino) << "a new file renamed into place, not rewritten";
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"program"});
}

TEST(ReplaceExecutable, FailuresLeaveTheOldProgramAndNoTemporaryFile) {
  TempDir dir;
  // The path is missing: nothing to take the mode from.
  EXPECT_FALSE(replace_executable(dir / "missing", "x").ok());
  EXPECT_TRUE(names_in(dir.path()).empty());

  // The target is a folder: the rename fails after the temporary file was written.
  std::filesystem::create_directories(dir / "program" / "inner");
  Status s = replace_executable(dir / "program", "new");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().text.find("rename"), std::string::npos) << s.error().text;
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"program"});

  EXPECT_EQ(replace_executable("program", "x").error().text, "exe 부모 경로 없음");
}

// Named as a temporary, so that one a crash left beside the program is
// removed at the next start; and no longer under way once replaced.
TEST(ReplaceExecutable, TemporaryNameCarriesTheProcessIdAndIsKnownAsATemporary) {
  EXPECT_EQ(update_temp_name(4242), "tidewren-update-4242");
  EXPECT_TRUE(is_temporary_name(update_temp_name(4242)));
  TempDir dir;
  write_file(dir / "program", "old program");
  ASSERT_TRUE(replace_executable(dir / "program", "new program").ok());
  EXPECT_TRUE(temp_files().under_way().empty());
}

TEST(StartProgram, ReportsAProgramThatCannotBeStarted) {
  TempDir dir;
  write_file(dir / "not-executable", "data");
  Status s = start_program(dir / "not-executable");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().text.find("start "), std::string::npos) << s.error().text;
  EXPECT_FALSE(start_program(dir / "missing").ok());
}

TEST(RunningExecutablePath, IsThisTestProgram) {
  auto exe = running_executable_path();
  ASSERT_TRUE(exe.ok());
  EXPECT_EQ(exe->filename(), "updater_test");
}

}  // namespace
}  // namespace ornave::updater

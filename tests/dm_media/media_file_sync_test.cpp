// A saved file reaches the disk before it is renamed over the user's file,
// and the rename after it: after a power loss the user finds the earlier
// file or the whole new one, never an empty one. The binary is linked with
// fsync wrapped (-Wl,--wrap=fsync), so each flush is seen as it happens,
// with what the target holds at that moment.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dm_media/media_file.h"

namespace {

namespace fs = std::filesystem;

struct Flush {
  fs::path what;           // the flushed file or folder
  std::string target_was;  // the target's bytes at that moment
};
fs::path g_target;
std::vector<Flush> g_flushes;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd) {
  std::error_code ec;
  fs::path what = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (!g_target.empty()) g_flushes.push_back({what, read_file(g_target)});
  return __real_fsync(fd);
}

namespace ornave {
namespace {

TEST(MediaFileSync, TheFileIsOnTheDiskBeforeTheRenameAndTheRenameAfterIt) {
  const fs::path dir = fs::temp_directory_path() / ("ornave-sync-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  g_target = dir / "voice.m4a";
  std::ofstream(g_target) << "old";

  ASSERT_TRUE(write_media_file(g_target.string(), "new"));
  const fs::path target = g_target;
  g_target.clear();
  ASSERT_EQ(g_flushes.size(), 2u);
  EXPECT_EQ(g_flushes[0].what.parent_path(), dir);
  EXPECT_NE(g_flushes[0].what.filename(), "voice.m4a") << "the temporary file, not the target";
  EXPECT_EQ(g_flushes[0].target_was, "old") << "flushed before the rename";
  EXPECT_EQ(g_flushes[1].what, dir);
  EXPECT_EQ(g_flushes[1].target_was, "new") << "the folder flushed after the rename";
  EXPECT_EQ(read_file(target), "new");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ornave

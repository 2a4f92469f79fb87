// The update's temporary files (the package beside the program, the version
// floor's beside its file) are known to the registry of temporaries while
// they exist, so that no end of the process leaves one behind and a crash's
// is removed at the next start. The binary is linked with fsync wrapped
// (-Wl,--wrap=fsync): each file's flush, just before its rename, is the
// moment to look at the registry.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <vector>

#include "lib/temp_files.h"
#include "updater/replace.h"
#include "updater/test_util.h"
#include "updater/version_floor.h"

namespace {

namespace fs = std::filesystem;

// For each flush of a file: the file and what the registry had under way.
struct Flush {
  fs::path file;
  std::set<fs::path> under_way;
};
std::vector<Flush> g_flushes;

}  // namespace

extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd) {
  std::error_code ec;
  fs::path file = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (fs::is_regular_file(file, ec)) g_flushes.push_back({file, ornave::temp_files().under_way()});
  return __real_fsync(fd);
}

namespace ornave::updater {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(UpdateTemporaries, AreUnderWayWhileWrittenAndSettledOnceRenamed) {
  TempDir dir;
  write_file(dir / "program", "old program");
  struct Case {
    const char* name;
    std::function<Status()> write;
  } cases[] = {
      {"the package", [&] { return replace_executable(dir / "program", "new program"); }},
      {"the version floor", [&] { return write_file_atomically(dir / "installed_version_floor", "0.1.80"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_flushes.clear();
    ASSERT_TRUE(c.write().ok());
    ASSERT_EQ(g_flushes.size(), 1u);
    const Flush& f = g_flushes[0];
    EXPECT_TRUE(is_temporary_name(f.file.filename().native())) << f.file;
    EXPECT_EQ(f.under_way, std::set<fs::path>{f.file});
    EXPECT_FALSE(fs::exists(f.file));
    EXPECT_TRUE(temp_files().under_way().empty());
  }
}

}  // namespace
}  // namespace ornave::updater

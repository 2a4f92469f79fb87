#include "dm_media/media_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "lib/token.h"

namespace ornave {
namespace {

namespace fs = std::filesystem;

std::string os_error_text(int err) { return std::system_category().message(err); }

// ".ornave-<16 hex>.part" beside the target: hidden, unique enough that an
// exclusive create never meets another writer's file, and of a fixed length,
// so that any name the target can have leaves room for it.
std::optional<fs::path> temporary_beside(const fs::path& target) {
  std::optional<std::string> hex = token::make(8);
  if (!hex) return std::nullopt;
  return target.parent_path() / (".ornave-" + *hex + ".part");
}

}  // namespace

Status write_media_file(const std::string& path, std::string_view bytes) {
  const fs::path target(path);
  const std::optional<fs::path> temporary = temporary_beside(target);
  if (!temporary) return fail("random source unavailable");
  const fs::path& temp = *temporary;

  // "x": create a new file only, never follow or reuse an existing name.
  std::FILE* f = std::fopen(temp.c_str(), "wbx");
  if (f == nullptr) return fail(os_error_text(errno));
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  int err = ok ? 0 : errno;
  if (std::fflush(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  std::error_code ec;
  if (ok) {
    // A replaced file keeps its permissions.
    auto st = fs::status(target, ec);
    if (!ec && fs::is_regular_file(st)) fs::permissions(temp, st.permissions(), ec);
    ec.clear();
    fs::rename(temp, target, ec);
    if (!ec) return Unit{};
    err = ec.value();
  }
  fs::remove(temp, ec);
  return fail(os_error_text(err));
}

}  // namespace ornave

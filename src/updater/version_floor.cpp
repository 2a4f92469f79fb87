#include "updater/version_floor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include "lib/temp_files.h"
#include "updater/log.h"
#include "updater/text.h"
#include "updater/version.h"

namespace ornave::updater {
namespace {

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

Status write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text("write"));
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return Unit{};
}

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

void ignore_floor(const std::string& why) { log_line(LogLevel::Warn, "update floor: " + why + ", ignored"); }

// The floor's text, when the file (after links) is a regular file of at most
// kMaxFloorBytes. Nothing else is opened: a pipe would hold the caller in
// open() until a writer came, a device could answer without end. The file is
// opened without blocking and checked again once open, since another one may
// have taken its name in between.
std::optional<std::string> read_floor_file(const std::filesystem::path& path) {
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) {
    if (errno != ENOENT) ignore_floor(errno_text("stat"));
    return std::nullopt;
  }
  if (!S_ISREG(named.st_mode)) {
    ignore_floor(kind_of(named.st_mode));
    return std::nullopt;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    ignore_floor(errno_text("open"));
    return std::nullopt;
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    ignore_floor("replaced while opened");
    return std::nullopt;
  }
  // One byte more than allowed tells a file that grew past the bound.
  std::string text(kMaxFloorBytes + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ignore_floor(errno_text("read"));
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got > kMaxFloorBytes) {
    ignore_floor("larger than " + std::to_string(kMaxFloorBytes) + " bytes");
    return std::nullopt;
  }
  text.resize(got);
  return text;
}

}  // namespace

Result<std::filesystem::path> version_floor_path(const std::filesystem::path& config_dir) {
  if (config_dir.empty()) return fail("no configuration folder for this user");
  std::error_code ec;
  std::filesystem::create_directories(config_dir, ec);
  if (ec) return fail(ec.message() + ": " + config_dir.string());
  return config_dir / kVersionFloorFile;
}

std::string read_version_floor(const std::filesystem::path& config_dir, const std::string& current_version) {
  auto path = version_floor_path(config_dir);
  if (!path) {
    log_line(LogLevel::Warn, "update floor: config dir 접근 실패(" + path.error().text + "), local 버전으로 대체");
    return current_version;
  }
  if (auto text = read_floor_file(*path); text && check_utf8(*text)) {
    std::string_view trimmed = trim_unicode(*text);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  (void)write_file_atomically(*path, current_version);  // a failure here is not even logged
  return current_version;
}

void write_version_floor(const std::filesystem::path& config_dir, const std::string& version) {
  auto path = version_floor_path(config_dir);
  if (!path) return;
  if (Status written = write_file_atomically(*path, version); !written) {
    log_line(LogLevel::Warn, "update floor 기록 실패: " + written.error().text);
  }
}

std::string installed_version(const std::string& current_version, const std::filesystem::path& config_dir) {
  std::string floor = read_version_floor(config_dir, current_version);
  return is_newer_version(current_version, floor) ? current_version : floor;
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view content) {
  // A temporary's name, known to the registry until renamed or removed, so
  // that no end of the process leaves it in the config folder.
  const std::optional<std::string> name = new_temporary_name();
  if (!name) return fail("create: random source unavailable");
  const std::string temp = (path.parent_path() / *name).string();
  int fd = -1;
  Status made = temp_files().create(temp, [&]() -> Status {
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(errno_text("create " + temp));
    return Unit{};
  });
  if (!made) return made;
  Status written = write_all(fd, content);
  if (written && ::fsync(fd) != 0) written = fail(errno_text("fsync"));
  if (::close(fd) != 0 && written) written = fail(errno_text("close"));
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = fail(errno_text("rename"));
  if (!written) ::unlink(temp.c_str());
  temp_files().settled(temp);
  if (!written) return written;
  // Make the rename itself durable.
  if (const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return Unit{};
}

}  // namespace ornave::updater

#include "lib/temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>
#include <utility>
#include <vector>

#include "lib/log.h"
#include "lib/token.h"

namespace ornave {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSavePrefix = ".ornave-";
constexpr std::string_view kSaveSuffix = ".part";
constexpr std::string_view kUpdatePrefix = "tidewren-update-";
constexpr std::size_t kSaveHex = 16;

// A process's record: "temporaries-<16 hex>" in the folder, its next state
// written beside it as "<record>.new" and renamed over it.
constexpr std::string_view kRecordPrefix = "temporaries-";
constexpr std::size_t kRecordHex = 16;
constexpr std::string_view kSideSuffix = ".new";
constexpr std::string_view kRecordHeader = "ornave temporaries 1\n";
// More than any number of saves at once needs; a record is never read past it.
constexpr std::size_t kRecordLimit = std::size_t{1} << 20;
constexpr std::size_t kLongestPath = 4096;

bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_record_name(std::string_view name) {
  return name.size() == kRecordPrefix.size() + kRecordHex && name.starts_with(kRecordPrefix) &&
         all_of(name.substr(kRecordPrefix.size()), is_hex);
}

// The record whose next state `name` is, when it is a side file's name.
std::optional<std::string_view> record_of_side(std::string_view name) {
  if (!name.ends_with(kSideSuffix)) return std::nullopt;
  name.remove_suffix(kSideSuffix.size());
  if (!is_record_name(name)) return std::nullopt;
  return name;
}

std::string errno_text(int err) { return std::system_category().message(err); }

void warn(std::string_view what, int err) {
  // The folder's path is left out: it is the user's, and says nothing of the fault.
  log_line(LogLevel::Warn, "temporaries", std::string(what) + ": " + errno_text(err));
}

// Only a path this process could have made: absolute, in its plain form
// (no ".", "..", doubled or trailing "/"), without a NUL, ending in a
// temporary's name.
bool is_plain_temporary_path(const fs::path& p) {
  const std::string& s = p.native();
  return !s.empty() && s.size() <= kLongestPath && s.find('\0') == std::string::npos && p.is_absolute() &&
         p.lexically_normal().native() == s && is_temporary_name(p.filename().native());
}

// One entry a line after the header: "<device> <inode> <length> <path>" for
// a file made, "- - <length> <path>" for one about to be; a path may hold any
// byte but NUL, a line end included.
std::string encode(const std::map<fs::path, std::optional<TempFiles::FileId>>& paths) {
  std::string out(kRecordHeader);
  for (const auto& [p, id] : paths) {
    out += id ? std::to_string(id->device) + " " + std::to_string(id->inode) : std::string("- -");
    out += " " + std::to_string(p.native().size()) + " " + p.native() + "\n";
  }
  return out;
}

// Takes a field up to the next space; false when there is none.
bool field(std::string_view& text, std::string_view& out) {
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos || space > 20) return false;
  out = text.substr(0, space);
  text.remove_prefix(space + 1);
  return true;
}

template <class T>
bool number(std::string_view digits, T& out) {
  if (!all_of(digits, is_digit)) return false;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  return ec == std::errc() && end == digits.data() + digits.size();
}

// The whole, valid entries, up to the first that is not: a record cut short
// or damaged loses its rest, which is never guessed at.
std::vector<std::pair<fs::path, std::optional<TempFiles::FileId>>> decode(std::string_view text) {
  std::vector<std::pair<fs::path, std::optional<TempFiles::FileId>>> out;
  if (!text.starts_with(kRecordHeader)) return out;
  text.remove_prefix(kRecordHeader.size());
  while (!text.empty()) {
    std::string_view device, inode, length_text;
    if (!field(text, device) || !field(text, inode) || !field(text, length_text)) break;
    std::optional<TempFiles::FileId> id;
    if (device != "-" || inode != "-") {
      TempFiles::FileId made{};
      if (!number(device, made.device) || !number(inode, made.inode)) break;
      id = made;
    }
    std::size_t length = 0;
    if (length_text.size() > 5 || !number(length_text, length)) break;
    if (text.size() < length + 1 || text[length] != '\n') break;
    fs::path p{std::string(text.substr(0, length))};
    text.remove_prefix(length + 1);
    if (!is_plain_temporary_path(p)) continue;  // never this client's
    out.emplace_back(std::move(p), id);
  }
  return out;
}

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd >= 0) ::close(fd);
      fd = std::exchange(other.fd, -1);
    }
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The file at `name` in the folder, open and locked, when the process that
// wrote it has ended: a regular file (never through a link, never waiting
// on a FIFO) whose lock is free and which is still the file at the name. A
// live process renames its next state over its record before it lets go of
// the one before: the lock of a file no longer at the name says nothing of
// the process.
Fd open_if_ended(int folder_fd, const std::string& name) {
  Fd file{::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  struct stat st {};
  struct stat now {};
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(file.fd, LOCK_EX | LOCK_NB) != 0 ||
      ::fstatat(folder_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev ||
      now.st_ino != st.st_ino) {
    return Fd{};
  }
  return file;
}

// Removes the file at `p` only when it is still the one made: a regular
// file, never a link, of the device and inode it had when made. One about to
// be made when its process ended is removed only while it is empty (the
// process ended before a byte of it was written): nothing is lost either way.
void remove_if_made(const fs::path& p, const std::optional<TempFiles::FileId>& id) {
  const fs::path parent = p.has_parent_path() ? p.parent_path() : fs::path(".");
  Fd folder{::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (folder.fd < 0) return;
  struct stat st {};
  if (::fstatat(folder.fd, p.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  if (id ? (st.st_dev != id->device || st.st_ino != id->inode) : st.st_size != 0) return;
  ::unlinkat(folder.fd, p.filename().c_str(), 0);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The side file of a record's next state, open for writing and locked.
//
// Where the file system allows it, the file has no name until it is whole
// and locked (unnamed_side, then name_side): a start beside never sees a
// side file of a live process whose lock is free, so one it finds free is
// an ended process's. Elsewhere it is made at its name and locked right
// after (named_side); a start that takes it in that moment for an ended
// process's costs this one write, which the log tells of. Either way the
// file at the name is made new, never through a link: one found there is a
// crash's or a plant.
Fd unnamed_side(int folder_fd) {
  Fd file{::openat(folder_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600)};
  if (file.fd >= 0 && ::flock(file.fd, LOCK_EX | LOCK_NB) != 0) return Fd{};
  return file;
}

bool name_side(int folder_fd, int fd, const std::string& side) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  auto link = [&] { return ::linkat(AT_FDCWD, self.c_str(), folder_fd, side.c_str(), AT_SYMLINK_FOLLOW) == 0; };
  return link() || (errno == EEXIST && ::unlinkat(folder_fd, side.c_str(), 0) == 0 && link());
}

Fd named_side(int folder_fd, const std::string& side) {
  auto make = [&] {
    return ::openat(folder_fd, side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  };
  Fd file{make()};
  if (file.fd < 0 && errno == EEXIST && ::unlinkat(folder_fd, side.c_str(), 0) == 0) file.fd = make();
  if (file.fd >= 0 && ::flock(file.fd, LOCK_EX | LOCK_NB) != 0) {
    ::unlinkat(folder_fd, side.c_str(), 0);
    return Fd{};
  }
  return file;
}

bool write_synced(int fd, std::string_view bytes) { return write_all(fd, bytes) && ::fdatasync(fd) == 0; }

// At most kRecordLimit bytes of the file.
std::string read_bounded(int fd) {
  std::string out;
  char buffer[16384];
  while (out.size() < kRecordLimit) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, kRecordLimit - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

bool is_temporary_name(std::string_view name) {
  if (name.size() == kSavePrefix.size() + kSaveHex + kSaveSuffix.size() && name.starts_with(kSavePrefix) &&
      name.ends_with(kSaveSuffix))
    return all_of(name.substr(kSavePrefix.size(), kSaveHex), is_hex);
  return name.starts_with(kUpdatePrefix) && all_of(name.substr(kUpdatePrefix.size()), is_digit);
}

std::optional<std::string> new_temporary_name() {
  std::optional<std::string> hex = token::make(kSaveHex / 2);
  if (!hex) return std::nullopt;
  return std::string(kSavePrefix) + *hex + std::string(kSaveSuffix);
}

TempFiles::~TempFiles() {
  if (record_fd_ >= 0) ::close(record_fd_);
  if (folder_fd_ >= 0) ::close(folder_fd_);
}

void TempFiles::keep_record(const fs::path& folder) {
  std::lock_guard lock(m_);
  if (folder_fd_ >= 0) return;
  std::error_code ec;
  fs::create_directories(folder, ec);
  folder_fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd_ < 0) {
    warn("the folder of the records of temporaries cannot be opened", errno);
    return;
  }
  std::optional<std::string> hex = token::make(kRecordHex / 2);
  if (!hex) {
    warn("the record of temporaries has no name", ENOENT);
    return;
  }
  record_name_ = std::string(kRecordPrefix) + *hex;
  // This process's own record first, so that a start beside it finds it
  // alive from now on.
  write_record();
  remove_ended_records();
}

void TempFiles::remove_ended_records() {
  Fd listing{::dup(folder_fd_)};
  if (listing.fd < 0) return;
  DIR* dir = ::fdopendir(listing.fd);
  if (dir == nullptr) return;
  listing.fd = -1;  // the DIR owns it now
  std::vector<std::string> names;
  std::vector<std::string> sides;
  while (const dirent* e = ::readdir(dir)) {
    if (is_record_name(e->d_name) && e->d_name != record_name_) names.emplace_back(e->d_name);
    const std::optional<std::string_view> record = record_of_side(e->d_name);
    if (record && *record != record_name_) sides.emplace_back(e->d_name);
  }
  ::closedir(dir);

  for (const std::string& name : names) {
    Fd record = open_if_ended(folder_fd_, name);
    if (record.fd < 0) continue;
    for (const auto& [p, id] : decode(read_bounded(record.fd))) remove_if_made(p, id);
    ::unlinkat(folder_fd_, (name + std::string(kSideSuffix)).c_str(), 0);
    ::unlinkat(folder_fd_, name.c_str(), 0);
  }
  // A side file with no record beside it: its process ended while it wrote
  // its first state (one writing it now holds its lock). One beside a
  // record goes with its record, above, once that record's process ended.
  for (const std::string& side : sides) {
    struct stat st {};
    const std::string record(*record_of_side(side));
    if (::fstatat(folder_fd_, record.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (open_if_ended(folder_fd_, side).fd >= 0) ::unlinkat(folder_fd_, side.c_str(), 0);
  }
}

Status TempFiles::create(const fs::path& path, const std::function<Status()>& make) {
  std::lock_guard lock(m_);
  if (ending_) return fail("the program is ending");
  // In the record before the file exists: a crash between the two leaves a
  // name whose file is empty or not there, never a file that is not named.
  paths_[path] = std::nullopt;
  write_record();
  Status made = make();
  struct stat st {};
  if (!made) {
    paths_.erase(path);
  } else if (::lstat(path.c_str(), &st) == 0) {
    paths_[path] = FileId{st.st_dev, st.st_ino};
  }
  write_record();
  return made;
}

void TempFiles::settled(const fs::path& path) {
  std::lock_guard lock(m_);
  if (paths_.erase(path) != 0) write_record();
}

void TempFiles::remove_all() {
  std::lock_guard lock(m_);
  ending_ = true;
  for (const auto& [p, id] : paths_) remove_if_made(p, id);
  paths_.clear();
  if (record_fd_ >= 0) {
    // Gone from its name while still locked: a start that opened it before
    // finds no record at the name once the lock is free.
    ::unlinkat(folder_fd_, record_name_.c_str(), 0);
    ::close(record_fd_);
    record_fd_ = -1;
  }
}

std::set<fs::path> TempFiles::under_way() const {
  std::lock_guard lock(m_);
  std::set<fs::path> out;
  for (const auto& entry : paths_) out.insert(entry.first);
  return out;
}

void TempFiles::write_record() {
  if (folder_fd_ < 0 || record_name_.empty() || ending_) return;
  // Written beside and renamed over, so the record read after a crash is one
  // whole state; locked before it takes the record's name, so the record at
  // the name is locked for as long as the process lives.
  const std::string side = record_name_ + std::string(kSideSuffix);
  const std::string state = encode(paths_);
  Fd next = unnamed_side(folder_fd_);
  bool written = next.fd >= 0 && write_synced(next.fd, state);
  if (!written || !name_side(folder_fd_, next.fd, side)) {
    next = named_side(folder_fd_, side);
    written = next.fd >= 0 && write_synced(next.fd, state);
  }
  if (!written || ::renameat(folder_fd_, side.c_str(), folder_fd_, record_name_.c_str()) != 0) {
    const int err = errno;
    if (next.fd >= 0) ::unlinkat(folder_fd_, side.c_str(), 0);
    // Costs only the clean-up after a crash; the temporaries stay known here.
    warn("the record of temporaries cannot be written", err);
    return;
  }
  if (record_fd_ >= 0) ::close(record_fd_);
  record_fd_ = std::exchange(next.fd, -1);
}

TempFiles& temp_files() {
  // Never destroyed: it is used until the last moment of the process.
  static TempFiles* files = new TempFiles;
  return *files;
}

}  // namespace ornave

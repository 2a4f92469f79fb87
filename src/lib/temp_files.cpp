#include "lib/temp_files.h"

#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "lib/token.h"

namespace ornave {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSavePrefix = ".ornave-";
constexpr std::string_view kSaveSuffix = ".part";
constexpr std::string_view kUpdatePrefix = "tidewren-update-";
constexpr std::size_t kSaveHex = 16;

bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One entry a line, "<length in bytes> <path>": a path may hold any byte but
// NUL, a line end included.
std::string encode(const std::set<fs::path>& paths) {
  std::string out;
  for (const fs::path& p : paths) out += std::to_string(p.native().size()) + " " + p.native() + "\n";
  return out;
}

std::vector<fs::path> decode(std::string_view text) {
  std::vector<fs::path> out;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos || !all_of(text.substr(0, space), is_digit) || space > 6) break;
    const std::size_t length = std::stoul(std::string(text.substr(0, space)));
    text.remove_prefix(space + 1);
    if (text.size() < length + 1 || text[length] != '\n') break;  // cut short: the rest is lost, never guessed
    out.emplace_back(std::string(text.substr(0, length)));
    text.remove_prefix(length + 1);
  }
  return out;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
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

void TempFiles::keep_record(fs::path record) {
  std::lock_guard lock(m_);
  std::error_code ec;
  for (const fs::path& left : decode(read_all(record))) {
    // Only an absolute path to a file of a temporary's name, never a link
    // or a folder: what a damaged record names stays as it is.
    if (!left.is_absolute() || !is_temporary_name(left.filename().native())) continue;
    if (fs::is_regular_file(fs::symlink_status(left, ec))) fs::remove(left, ec);
  }
  record_ = std::move(record);
  write_record();
}

Status TempFiles::create(const fs::path& path, const std::function<Status()>& make) {
  std::lock_guard lock(m_);
  if (ending_) return fail("the program is ending");
  // In the record before the file exists: a crash between the two leaves a
  // name that is not there, never a file that is not named.
  paths_.insert(path);
  write_record();
  Status made = make();
  if (!made) {
    paths_.erase(path);
    write_record();
  }
  return made;
}

void TempFiles::settled(const fs::path& path) {
  std::lock_guard lock(m_);
  if (paths_.erase(path) != 0) write_record();
}

void TempFiles::remove_all() {
  std::lock_guard lock(m_);
  ending_ = true;
  std::error_code ec;
  for (const fs::path& p : paths_) fs::remove(p, ec);
  paths_.clear();
  write_record();
}

std::set<fs::path> TempFiles::under_way() const {
  std::lock_guard lock(m_);
  return paths_;
}

void TempFiles::write_record() {
  if (!record_) return;
  std::error_code ec;
  if (paths_.empty()) {
    fs::remove(*record_, ec);
    return;
  }
  // Written beside and renamed over, so the record read at the next start is
  // one whole state. A record that cannot be written costs only the clean-up
  // after a crash; the temporaries themselves stay known here.
  fs::create_directories(record_->parent_path(), ec);
  fs::path next = *record_;
  next += ".new";
  {
    std::ofstream out(next, std::ios::binary | std::ios::trunc);
    out << encode(paths_);
    if (!out.flush()) return;
  }
  fs::rename(next, *record_, ec);
}

TempFiles& temp_files() {
  // Never destroyed: it is used until the last moment of the process.
  static TempFiles* files = new TempFiles;
  return *files;
}

}  // namespace ornave

#include "dm_media/media_file.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "lib/temp_files.h"
#include "platform/durable_file.h"

namespace ornave {
namespace {

namespace fs = std::filesystem;

std::string os_error_text(int err) { return std::system_category().message(err); }

// A hidden name of its own beside the target (lib/temp_files.h), of a fixed
// length, so that any name the target can have leaves room for it.
std::optional<fs::path> temporary_beside(const fs::path& target) {
  std::optional<std::string> name = new_temporary_name();
  if (!name) return std::nullopt;
  return target.parent_path() / *name;
}

}  // namespace

PartFile::PartFile(std::string target) : target_(std::move(target)) {}

PartFile::~PartFile() { discard(); }

void PartFile::discard() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  std::error_code ec;
  if (temp_ && !committed_) {
    fs::remove(*temp_, ec);
    temp_files().settled(*temp_);
  }
  temp_.reset();
  if (!committed_ && !error_) error_ = "discarded";
}

Status PartFile::failed(int err) {
  error_ = os_error_text(err);
  return fail(*error_);
}

Status PartFile::open() {
  if (error_) return fail(*error_);
  if (file_ != nullptr) return Unit{};
  temp_ = temporary_beside(target_);
  if (!temp_) {
    error_ = "random source unavailable";
    return fail(*error_);
  }
  // "x": create a new file only, never follow or reuse an existing name.
  Status made = temp_files().create(*temp_, [this]() -> Status {
    file_ = std::fopen(temp_->c_str(), "wbx");
    if (file_ == nullptr) return fail(os_error_text(errno));
    return Unit{};
  });
  if (!made) {
    temp_.reset();  // not ours: nothing to remove
    error_ = made.error().text;
    return made;
  }
  return Unit{};
}

Status PartFile::append(std::string_view bytes) {
  if (Status opened = open(); !opened) return opened;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) return failed(errno);
  return Unit{};
}

Status PartFile::commit() {
  if (Status opened = open(); !opened) return opened;
  // On the disk before the rename, and the rename after it: after a power
  // loss the user finds the earlier file or the whole new one, never an
  // empty one.
  Status flushed = platform::flush_to_disk(file_);
  const bool closed = std::fclose(file_) == 0;
  const int close_err = errno;
  file_ = nullptr;
  if (!flushed) {
    error_ = flushed.error().text;
    return flushed;
  }
  if (!closed) return failed(close_err);
  std::error_code ec;
  // A replaced file keeps its permissions.
  auto st = fs::status(target_, ec);
  if (!ec && fs::is_regular_file(st)) fs::permissions(*temp_, st.permissions(), ec);
  ec.clear();
  fs::rename(*temp_, target_, ec);
  if (ec) return failed(ec.value());
  committed_ = true;
  temp_files().settled(*temp_);
  platform::flush_folder(target_.parent_path());
  return Unit{};
}

Status write_media_file(const std::string& path, std::string_view bytes) {
  PartFile part(path);
  if (Status written = part.append(bytes); !written) return written;
  return part.commit();
}

}  // namespace ornave

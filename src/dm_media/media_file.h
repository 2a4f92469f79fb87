// Writing a downloaded attachment to the path the user chose, so that a
// failure never costs the user an earlier file of that name: the bytes go to a
// new temporary file of a short name of its own in the same folder, which is
// renamed over the target only once everything is written. A failed write
// removes the temporary file and leaves the target as it was.
//
//   Status s = write_media_file("/home/u/voice.m4a", bytes);
//   if (!s) log(s.error().text);   // the operating system's text
//
// A download of any length is written as it arrives, a piece at a time:
//
//   PartFile part("/home/u/voice.m4a");
//   part.append(piece) ... ;        // the temporary file is made by the first piece
//   Status s = part.commit();       // renamed over the target; dropped uncommitted, it is removed
//
// Blocking calls: for the blocking pool, one thread at a time.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace ornave {

class PartFile {
 public:
  explicit PartFile(std::string target);
  ~PartFile();
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // After the first failure every later call gives the same failure.
  Status append(std::string_view bytes);
  Status commit();
  // Closes and removes the temporary file unless it was committed; later
  // calls fail. The destructor does this too.
  void discard();

 private:
  Status open();
  Status failed(int err);

  std::filesystem::path target_;
  std::optional<std::filesystem::path> temp_;
  std::FILE* file_ = nullptr;
  std::optional<std::string> error_;
  bool committed_ = false;
};

Status write_media_file(const std::string& path, std::string_view bytes);

}  // namespace ornave

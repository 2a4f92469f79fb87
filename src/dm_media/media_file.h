// Writing a downloaded attachment to the path the user chose, so that a
// failure never costs the user an earlier file of that name: the bytes go to a
// new temporary file of a short name of its own in the same folder, which is
// renamed over the target only once everything is written. A failed write
// removes the temporary file and leaves the target as it was.
//
//   Status s = write_media_file("/home/u/voice.m4a", bytes);
//   if (!s) log(s.error().text);   // the operating system's text
#pragma once

#include <string>
#include <string_view>

#include "lib/result.h"

namespace ornave {

Status write_media_file(const std::string& path, std::string_view bytes);

}  // namespace ornave

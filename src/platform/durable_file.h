// Flushing a written file and its folder to the disk, so that a rename over
// an earlier file is still whole after a power loss: the new file's bytes
// reach the disk before the rename, and the rename itself after it.
//
//   if (Status s = platform::flush_to_disk(file); !s) ...   // the system's text
//   std::rename(temp, target);
//   platform::flush_folder(target.parent_path());
#pragma once

#include <cstdio>
#include <filesystem>

#include "lib/result.h"

namespace ornave::platform {

// The stream's buffer and the file's bytes on the disk; the stream stays open.
Status flush_to_disk(std::FILE* file);

// The folder's entries on the disk. A failure only weakens durability (the
// rename is done), so it is not reported.
void flush_folder(const std::filesystem::path& folder);

}  // namespace ornave::platform

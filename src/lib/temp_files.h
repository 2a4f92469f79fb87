// The temporary files the program has under way (a save's hidden file beside
// the user's target, the update's file beside the program), each known here
// from its creation to its rename or removal, so that no end of the process
// leaves one behind: the ends the program chooses (the window's close, a
// termination signal) remove them all, and one left by a crash is removed at
// the next start, from a small record of the temporaries under way.
//
//   TempFiles& temps = temp_files();
//   temps.keep_record(config_dir / "temporaries");  // at start: a crashed run's leftovers removed
//   Status made = temps.create(path, [&] { return open_exclusively(path); });
//   ... write it, rename it over the target (or remove it) ...
//   temps.settled(path);                             // no longer under way
//   temps.remove_all();                              // the process ends: all removed, later creates refused
//
// Only files named as temporaries are ever removed from the record (see
// is_temporary_name), so a damaged record never costs the user a file.
// Thread-safe.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace ornave {

// ".ornave-<16 hex>.part" (a save's) or "tidewren-update-<digits>" (the update's).
bool is_temporary_name(std::string_view file_name);

// A new name for a save's temporary file: ".ornave-<16 hex>.part"; none without a random source.
std::optional<std::string> new_temporary_name();

class TempFiles {
 public:
  // Keeps the record of the temporaries under way at `record` from now on,
  // after removing the temporaries an earlier record names (a run that did
  // not end by its own choice). The record's folder is made when needed.
  void keep_record(std::filesystem::path record);

  // Runs `make`, which creates the file at `path`, once `path` is known to be
  // under way (and in the record); a failed `make` leaves it unknown again.
  // Refused once remove_all has run: the process is ending.
  Status create(const std::filesystem::path& path, const std::function<Status()>& make);

  // `path` has been renamed away or removed.
  void settled(const std::filesystem::path& path);

  // Removes every temporary under way and the record, and refuses every
  // later create. For the end of the process.
  void remove_all();

  std::set<std::filesystem::path> under_way() const;

 private:
  void write_record();  // with m_ held

  mutable std::mutex m_;
  std::set<std::filesystem::path> paths_;
  std::optional<std::filesystem::path> record_;
  bool ending_ = false;
};

// The process's one registry, which every creator of a temporary goes through.
TempFiles& temp_files();

}  // namespace ornave

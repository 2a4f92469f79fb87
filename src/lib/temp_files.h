// The temporary files the program has under way (a save's hidden file beside
// the user's target, the update's file beside the program), each known here
// from its creation to its rename or removal, so that no end of the process
// leaves one behind: the ends the program chooses (the window's close, a
// termination signal) remove them all, and one left by a crash is removed at
// the next start, from the crashed process's record of its temporaries.
//
//   TempFiles& temps = temp_files();
//   temps.keep_record(config_dir);   // at start: crashed runs' leftovers removed
//   Status made = temps.create(path, [&] { return open_exclusively(path); });
//   ... write it, rename it over the target (or remove it) ...
//   temps.settled(path);             // no longer under way
//   temps.remove_all();              // the process ends: all removed, later creates refused
//
// Each process keeps a record of its own in the folder, locked for as long
// as the process lives, so that any number of processes may share one
// folder: a start reads only the records whose lock is free (their process
// is gone), never a live one's, and removes with each the side file its
// next state is written to first, as it removes a side file with no record
// (its process ended while it wrote its first state). An entry is honoured
// only in the form a process writes it (an absolute path in its plain form),
// and what it names is removed only when it is still the very file this
// process made (the same device and inode, of a temporary's name; see
// is_temporary_name), so a damaged or planted record never costs the user a
// file. Thread-safe.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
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
  TempFiles() = default;
  TempFiles(const TempFiles&) = delete;
  TempFiles& operator=(const TempFiles&) = delete;
  // Lets go of the record as a crash would: it stays, and the next start
  // removes what it names.
  ~TempFiles();

  // Keeps this process's record of the temporaries under way in `folder`
  // from now on, after removing what the records of ended processes name.
  // The folder is made when needed. A record that cannot be kept is logged;
  // the temporaries stay known here all the same.
  void keep_record(const std::filesystem::path& folder);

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

  struct FileId {
    dev_t device;
    ino_t inode;
  };

 private:
  void write_record();  // with m_ held
  void remove_ended_records();

  mutable std::mutex m_;
  // Each temporary with the file it is, once made.
  std::map<std::filesystem::path, std::optional<FileId>> paths_;
  int folder_fd_ = -1;
  int record_fd_ = -1;  // open, and locked, for the process's life
  std::string record_name_;
  bool ending_ = false;
};

// The process's one registry, which every creator of a temporary goes through.
TempFiles& temp_files();

}  // namespace ornave

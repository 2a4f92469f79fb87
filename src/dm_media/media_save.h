// dm_media_save: asks where to save a message's media, downloads it without a
// range through `media_client` and writes it there. Resolves with the path, or
// null when the user cancels the dialog; rejects with one code word:
// "no_session", "bad_id", "dialog_failed", "bad_path", "network", "http_<n>",
// "body", "write_join", "write".
//
// A save takes at most SaveLimits::max_bytes, and never leaves the target's
// disk with less than SaveLimits::disk_margin free: an answer that announces
// more than either allows is refused at its head, before a byte is written;
// one that grows past them stops there and its temporary file is removed.
// Both fail with "body".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "lib/command_table.h"

namespace ornave {

// Far above any attachment of a message; a body that never ends stops here.
inline constexpr std::uint64_t kMaxSavedMedia = std::uint64_t{4} << 30;
// What a save leaves free on the target's disk at the least.
inline constexpr std::uint64_t kSaveDiskMargin = std::uint64_t{64} << 20;

// The bytes this user may still write on the disk that holds `folder`; none
// when the system cannot tell.
std::optional<std::uint64_t> disk_free_space(const std::filesystem::path& folder);

struct SaveLimits {
  std::uint64_t max_bytes = kMaxSavedMedia;
  std::uint64_t disk_margin = kSaveDiskMargin;
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_space = disk_free_space;
  // Tests: called once a failed save has queued the removal of its file
  // behind the writes before it, and waits for them.
  std::function<void()> settling;
  // Tests: called each time the download is held back for a batch being
  // written.
  std::function<void()> holding;
};

Task dm_media_save(CommandArgs args, CommandEnv& env);
Task dm_media_save_within(CommandArgs args, CommandEnv& env, SaveLimits limits);

}  // namespace ornave

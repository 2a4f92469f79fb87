// Lenient numeric comparison of dotted version texts ("0.1.73", "v1.2.3-1").
//
// Only the numbers matter: after the white-space trim and any leading
// lowercase "v", the text is cut at every ".", "-" and "+", and each part is
// read as an unsigned 64-bit decimal number; a part that is empty, holds any
// other character or overflows counts as 0. Missing positions count as 0, so
// 1.2 == 1.2.0 and 1.2.3-beta == 1.2.3, while 1.2.3-1 > 1.2.3.
//
//   if (is_newer_version(manifest.version, installed)) ...
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ornave::updater {

// One step of version_parts: the number of the part at the front of `*rest`;
// `rest` then holds what follows its separator, or nullopt after the last part.
std::uint64_t next_version_part(std::optional<std::string_view>& rest);

std::vector<std::uint64_t> version_parts(std::string_view text);

// True exactly when `a` is strictly newer than `b`.
bool is_newer_version(std::string_view a, std::string_view b);

}  // namespace ornave::updater

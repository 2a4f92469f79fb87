/*
 * Cuts a version text into numbers and compares two such lists from the left, so 1.10 beats 1.9.
 * The cutting passes an optional view from step to step, and its nullopt is what ends the loop.
 */
#include "updater/version.h"

#include <algorithm>
#include <limits>

#include "updater/text.h"

namespace ornave::updater {
namespace {

std::uint64_t part_value(std::string_view part) {
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently: after
    // 1844674407370955161 a 5 still fits, while a 6 makes the whole part 0.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::uint64_t next_version_part(std::optional<std::string_view>& rest) {
  if (!rest) return 0;
  std::string_view text = *rest;
  const std::size_t cut = text.find_first_of(".-+");
  if (cut == std::string_view::npos) {
    rest.reset();
    return part_value(text);
  }
  // May leave an empty view, which is still a part: "1." gives 1 and 0.
  rest = text.substr(cut + 1);
  return part_value(text.substr(0, cut));
}

std::vector<std::uint64_t> version_parts(std::string_view text) {
  text = trim_unicode(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  std::vector<std::uint64_t> parts;
  // Empty text still gives one part, 0.
  std::optional<std::string_view> rest = text;
  while (rest) parts.push_back(next_version_part(rest));
  return parts;
}

bool is_newer_version(std::string_view a, std::string_view b) {
  const auto pa = version_parts(a);
  const auto pb = version_parts(b);
  const std::size_t n = std::max(pa.size(), pb.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t x = i < pa.size() ? pa[i] : 0;
    const std::uint64_t y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

}  // namespace ornave::updater

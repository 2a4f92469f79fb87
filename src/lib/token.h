// Secret tokens of the process (the bridge's, the media listener's): made
// from the system's random source and compared in constant time.
//
//   std::optional<std::string> t = token::make();   // 64 hex digits; none without a random source
//   if (token::same(presented, *t)) ...             // time independent of where they differ
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ornave::token {

// `bytes` random bytes as lower-case hex; none when no random source works.
std::optional<std::string> make(std::size_t bytes = 32);

// True for two equal, non-empty tokens. Only the length may leak (it is no
// secret); every byte is compared whatever the first difference.
bool same(std::string_view a, std::string_view b);

}  // namespace ornave::token

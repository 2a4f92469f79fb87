/*
 * Draws random bytes through libsodium and returns them as hex text, and compares two such texts
 * without stopping at the first difference.
 */
#include "lib/token.h"

#include <sodium.h>

#include <vector>

namespace ornave::token {

std::optional<std::string> make(std::size_t bytes) {
  if (sodium_init() < 0) return std::nullopt;
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  // sodium_bin2hex also writes a closing NUL, so 32 bytes need 65 characters; pop_back then drops
  // it.
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
  hex.pop_back();
  sodium_memzero(raw.data(), raw.size());
  return hex;
}

bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace ornave::token

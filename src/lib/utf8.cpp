/*
 * Decodes, checks, repairs and encodes UTF-8. step() holds the rules for well-formed input;
 * first_error() and lossy() walk a string by advancing by the length it returns, which is at least
 * 1, so their loops end. append() is the encoder, which lossy() uses to write replacements.
 */
#include "lib/utf8.h"

namespace ornave::utf8 {

Step step(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t need = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the first continuation byte
  // 0xC0 and 0xC1 could only encode values below 0x80, so they fall to the last branch, like stray
  // continuation bytes and 0xF5 to 0xFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;  // no overlong forms
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {kReplacement, 1, false};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // k is the number of bytes accepted so far, so the byte that breaks the sequence is not
    // consumed: F0 9F 41 gives length 2, and 41 is then decoded on its own.
    if (at + k >= s.size()) return {kReplacement, k, false};
    const unsigned char c = byte(at + k);
    const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!ok) return {kReplacement, k, false};
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, need + 1, true};
}

std::optional<std::size_t> first_error(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Step st = step(s, i);
    if (!st.valid) return i;
    i += st.length;
  }
  return std::nullopt;
}

bool is_valid(std::string_view s) { return !first_error(s); }

std::string lossy(std::string_view s) {
  // The copy's size first: a large body would otherwise outgrow the room
  // reserved for it at its first bad byte and be copied again into twice
  // that room.
  constexpr std::size_t kReplacementBytes = 3;  // U+FFFD in UTF-8
  std::size_t size = 0;
  // Must count what the second pass appends: a bad piece of 1 to 3 bytes becomes 3, so the result
  // can outgrow the input.
  for (std::size_t i = 0; i < s.size();) {
    const Step st = step(s, i);
    size += st.valid ? st.length : kReplacementBytes;
    i += st.length;
  }
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < s.size();) {
    const Step st = step(s, i);
    if (st.valid) {
      out.append(s.substr(i, st.length));
    } else {
      append(out, kReplacement);
    }
    i += st.length;
  }
  return out;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace ornave::utf8

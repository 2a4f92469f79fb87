// Byte-level helpers shared by the parser and the host parser.
#include "lib/url/encode_sets.h"

namespace ornave::url::detail {

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    auto c = static_cast<unsigned char>(in[i]);
    // The size test comes first, so the two look-ahead reads stay inside the input.
    if (c == '%' && i + 2 < in.size() && is_ascii_hex(in[i + 1]) && is_ascii_hex(in[i + 2])) {
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// The decoder of the Encoding Standard: one U+FFFD per maximal ill-formed
// subsequence, so "\xF0\x9F" (a cut-off emoji) becomes a single U+FFFD.
std::string to_scalar_values(std::string_view in) {
  // Pure ASCII is returned at once; otherwise the main loop starts at the first byte that needs
  // checking.
  std::size_t i = 0;
  while (i < in.size() && static_cast<unsigned char>(in[i]) < 0x80) ++i;
  if (i == in.size()) return std::string(in);

  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out(in.substr(0, i));
  while (i < in.size()) {
    auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    int need = 0;
    // These bounds hold for the second byte only. Narrowing them after E0 and F0 rejects overlong
    // forms, after ED surrogates, after F4 values above U+10FFFF.
    unsigned char lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      // Bytes 80 to C1 and F5 to FF cannot start a sequence, so each is replaced alone.
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int seen = 0;
    while (seen < need && j < in.size()) {
      auto n = static_cast<unsigned char>(in[j]);
      if (n < lower || n > upper) break;
      lower = 0x80;
      upper = 0xBF;
      ++j;
      ++seen;
    }
    if (seen == need) {
      out.append(in.substr(i, j - i));
    } else {
      out += kReplacement;
    }
    // A byte that broke the sequence was not consumed and is read afresh here. F0 9F 41 gives one
    // U+FFFD and then "A"; E0 80 gives two, as 80 is below A0.
    i = j;
  }
  return out;
}

}  // namespace ornave::url::detail

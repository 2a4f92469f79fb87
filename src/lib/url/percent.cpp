/*
 * Turns raw bytes into percent-encoded text and back. Both encoders go byte by byte, keep a short
 * list of ASCII bytes and hand the rest to one shared escape helper, so a two-byte UTF-8 character
 * becomes two escapes. The decoder is a single pass over the input and may yield bytes that are
 * not valid UTF-8.
 */
#include "lib/url/percent.h"

namespace ornave::url {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

void escape(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

}  // namespace

std::string percent_encode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      escape(out, c);
    }
  }
  return out;
}

std::string form_encode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      escape(out, c);
    }
  }
  return out;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    // Two bytes must follow the "%", so a cut-off "%4" at the end is copied unchanged.
    if (c == '%' && i + 2 < in.size()) {
      const int hi = hex_digit_value(static_cast<unsigned char>(in[i + 1]));
      const int lo = hex_digit_value(static_cast<unsigned char>(in[i + 2]));
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Decoded bytes are not examined again: "%2541" gives "%41", not "A".
        i += 2;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

}  // namespace ornave::url

/*
 * Trims, checks and decodes texts held as plain bytes. The trim and the UTF-8 check leave sequence
 * decoding to lib/utf8; the base64 decoder tests letters and length itself, so that it can name an
 * offset, and leaves the bits to libsodium. The functions share no state and need no order, but
 * trim_unicode returns a view into its argument, so that buffer must outlive the result.
 */
#include "updater/text.h"

#include <sodium.h>

#include <cstdint>

#include "lib/utf8.h"

namespace ornave::updater {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_base64_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const utf8::Step st = utf8::step(text, begin);
    if (!st.valid || !is_white_space(st.code_point)) break;
    begin += st.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the first byte of the last sequence (at most four bytes).
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const utf8::Step st = utf8::step(text, start);
    // The decoded sequence must end exactly at `end`. In "a \x80" the step back from the stray
    // 0x80 lands on the space, whose length 1 differs from the 2 bytes covered, so trimming stops.
    if (!st.valid || st.length != end - start || !is_white_space(st.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

Status check_utf8(std::string_view bytes) {
  if (std::optional<std::size_t> at = utf8::first_error(bytes)) {
    return fail("invalid UTF-8 sequence at byte " + std::to_string(*at));
  }
  return Unit{};
}

Result<std::string> decode_base64_strict(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (is_base64_letter(c)) continue;
    // "a=bc" fails here at offset 1, while "ab=c" passes and is left to libsodium.
    if (c == '=' && i + 2 >= text.size()) continue;  // padding only at the very end
    const unsigned code = static_cast<unsigned char>(c);
    return fail("invalid symbol " + std::to_string(code) + " at offset " + std::to_string(i));
  }
  if (text.size() % 4 != 0) return fail("invalid length " + std::to_string(text.size()) + " (padding required)");
  // An upper bound: "QQ==" gets 3 bytes, decodes to 1 and is cut to that below.
  std::string out(text.size() / 4 * 3, '\0');
  std::size_t out_len = 0;
  // With no end pointer, libsodium fails on unread input; "QR==" fails because the unused low bits
  // of R are not zero.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &out_len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return fail("invalid padding or trailing bits");
  }
  out.resize(out_len);
  return out;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

}  // namespace ornave::updater

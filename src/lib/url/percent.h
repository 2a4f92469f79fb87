// Percent-encoding of query values and path segments for service requests.
//
//   percent_encode("a b&é~*") == "a%20b%26%C3%A9~%2A"   (RFC 3986 unreserved kept)
//   form_encode("a b&é~*")    == "a+b%26%C3%A9%7E*"     (application/x-www-form-urlencoded)
//   percent_decode("%41%zz+")  == "A%zz+"                (the one decoder; "+" stays)
#pragma once

#include <string>
#include <string_view>

namespace ornave::url {

std::string percent_encode(std::string_view bytes);
std::string form_encode(std::string_view bytes);

// Every "%XX" (hex digits of either case) becomes that byte; everything else,
// a "%" without two hex digits included, stays as it is.
std::string percent_decode(std::string_view in);

// The value of one hex digit, or -1 for any other byte.
constexpr int hex_digit_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const unsigned char l = c | 0x20;
  return l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
}

}  // namespace ornave::url

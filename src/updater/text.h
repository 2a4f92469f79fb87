// Small text helpers of the self-update: the Unicode white-space trim that the
// manifest's version, digest and signature texts go through, a UTF-8 check
// with a reason, and the strict base64 decoder of the signature field.
//
//   std::string_view v = trim_unicode(" 0.1.80\n");        // "0.1.80"
//   if (Status ok = check_utf8(bytes); !ok) ...            // "invalid UTF-8 ... at byte 3"
//   Result<std::string> raw = decode_base64_strict(text);   // padding required
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace ornave::updater {

// Removes leading and trailing characters of the Unicode White_Space property
// (tab to carriage return, space, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000). Bytes that are not valid UTF-8 are
// never trimmed.
std::string_view trim_unicode(std::string_view text);

// Success for valid UTF-8 (overlong forms, surrogates and code points above
// U+10FFFF are invalid); otherwise why and where it is not.
Status check_utf8(std::string_view bytes);

// Standard base64 (A-Z a-z 0-9 + /) with "=" padding, canonical, nothing else
// inside: no line ends, no URL-safe letters. The error says what is wrong.
Result<std::string> decode_base64_strict(std::string_view text);

// Lowercase hexadecimal of the bytes.
std::string to_hex(std::string_view bytes);

}  // namespace ornave::updater

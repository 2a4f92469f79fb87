// Domain to ASCII as the URL parser needs it: UTS #46 non-transitional
// processing with CheckBidi and CheckJoiners on, and CheckHyphens,
// UseSTD3ASCIIRules and VerifyDnsLength off.
//
//   domain_to_ascii("Bücher.example") == "xn--bcher-kva.example"
//   domain_to_ascii("xn--a")          == nullopt   (bad Punycode)
//
// `domain` is UTF-8 made of scalar values (already percent-decoded). The
// result is not yet checked for forbidden domain code points; the host parser
// does that.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ornave::url {

std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace ornave::url

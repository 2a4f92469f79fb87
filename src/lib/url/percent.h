// Percent-encoding of query values and path segments for service requests.
//
//   percent_encode("a b&é~*") == "a%20b%26%C3%A9~%2A"   (RFC 3986 unreserved kept)
//   form_encode("a b&é~*")    == "a+b%26%C3%A9%7E*"     (application/x-www-form-urlencoded)
#pragma once

#include <string>
#include <string_view>

namespace ornave::url {

std::string percent_encode(std::string_view bytes);
std::string form_encode(std::string_view bytes);

}  // namespace ornave::url

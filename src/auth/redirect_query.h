// Reading the browser's redirect to the sign-in listener: the query of the
// raw request target, one parameter of it, and the Accept-Language header.
//
// The target is read as it arrived, so "+" stays "+" (it is not a space in
// a redirect's code or token), and only the first "?"-piece after the path
// is the query.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ornave::auth {

// The text after the first "?" up to the next "?" (or the end); empty when
// the target has no "?".
std::string_view request_query(std::string_view target);

// The first pair whose key is exactly `name` (pairs without "=" skipped),
// percent-decoded ("%XX" only; "+" unchanged; a stray "%" kept). When the
// decoded bytes are not UTF-8 the value is given undecoded.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

// The same pair as query_param finds, but its value exactly as it stands.
std::optional<std::string> raw_query_param(std::string_view query, std::string_view name);

// True for "accept-language" in any ASCII case.
bool is_accept_language(std::string_view header_name);

// The value of the first Accept-Language header, or "".
std::string accept_language(const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace ornave::auth

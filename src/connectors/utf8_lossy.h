// Bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD: a maximal
// ill-formed subpart counts once (the WHATWG decoder's rule), so "\xE2\x82"
// followed by "A" gives one U+FFFD and then "A".
//
//   utf8_lossy("a\xFFz") == "a\xEF\xBF\xBDz"
#pragma once

#include <string>
#include <string_view>

namespace ornave::connectors {

std::string utf8_lossy(std::string_view bytes);

}  // namespace ornave::connectors

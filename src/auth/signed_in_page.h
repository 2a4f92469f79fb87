// The "Signed in" page that the sign-in listener answers the browser with,
// in Korean, Japanese, Chinese or English by the first entry of the
// browser's Accept-Language.
//
//   std::string html = signed_in_page("ja-JP,ja;q=0.9");   // lang="ja"
#pragma once

#include <string>
#include <string_view>

namespace ornave::auth {

// "ko", "ja", "zh" or "en".
std::string_view page_language(std::string_view accept_language);

// The whole HTML document, UTF-8.
std::string signed_in_page(std::string_view accept_language);

}  // namespace ornave::auth

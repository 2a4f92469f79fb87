// Loads the URL Standard's test data (urltestdata.json, toascii.json) from
// the shared test-data folder; used by the tests and the benchmark.
#pragma once

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace ornave::url::testdata {

// The files write lone UTF-16 surrogates as \uD800 escapes, which a browser
// turns into U+FFFD when the string becomes a URL. nlohmann refuses them, so
// they become \uFFFD before parsing.
inline std::string replace_lone_surrogates(const std::string& text) {
  auto surrogate_at = [&](std::size_t i, bool high) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    char a = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 2])));
    char b = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 3])));
    return a == 'd' && (high ? (b >= '8' && b <= '9') || b == 'a' || b == 'b' : b >= 'c' && b <= 'f');
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out.append(text, i, 2);
      i += 2;
    } else if (surrogate_at(i, true) && surrogate_at(i + 6, false)) {
      out.append(text, i, 12);
      i += 12;
    } else if (surrogate_at(i, true) || surrogate_at(i, false)) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

// nullopt when the file is absent.
inline std::optional<nlohmann::json> load(const std::filesystem::path& dir, const char* name) {
  std::ifstream in(dir / name);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

// A case of urltestdata.json that the parser takes without a base.
inline bool is_absolute_case(const nlohmann::json& c) {
  return c.is_object() && (c["base"].is_null() || c["base"] == "about:blank");
}

}  // namespace ornave::url::testdata

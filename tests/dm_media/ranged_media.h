// A fake service route that serves one medium the way the real service does:
// the whole body with 200, or one "bytes=a-b" / "bytes=a-" / "bytes=-n" range
// with 206 and Content-Range, or 416 when the range lies outside.
#pragma once

#include <string>

#include "fake_service/fake_service.h"

namespace ornave::testing {

inline FakeResponse ranged_media(const FakeRequest& r, const std::string& body, const std::string& type) {
  auto range = r.header("range");
  const std::size_t size = body.size();
  if (!range || range->rfind("bytes=", 0) != 0) return FakeResponse::text(200, body, type);
  std::string bounds = range->substr(6);
  std::size_t dash = bounds.find('-');
  if (dash == std::string::npos) return FakeResponse::text(200, body, type);
  std::size_t first = 0, last = size - 1;
  try {
    if (dash == 0) {
      std::size_t n = std::stoul(bounds.substr(1));
      first = n >= size ? 0 : size - n;
    } else {
      first = std::stoul(bounds.substr(0, dash));
      if (dash + 1 < bounds.size()) last = std::min<std::size_t>(std::stoul(bounds.substr(dash + 1)), size - 1);
    }
  } catch (...) {
    return FakeResponse::text(200, body, type);
  }
  if (first >= size || first > last) {
    FakeResponse out = FakeResponse::text(416, "", type);
    out.headers.push_back({"Content-Range", "bytes */" + std::to_string(size)});
    return out;
  }
  FakeResponse out = FakeResponse::text(206, body.substr(first, last - first + 1), type);
  out.headers.push_back(
      {"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size)});
  return out;
}

}  // namespace ornave::testing

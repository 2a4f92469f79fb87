/*
 * Finds an embedded file for a request path, decompresses it and names its content type. A path is
 * first resolved to an entry by binary search over the sorted keys, with fallbacks that end at the
 * index page; that entry is then decoded from the blob, and its key gives the type.
 */
#include "config/assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace ornave {
namespace {

// The size test comes first because the subtraction would wrap around for a shorter s.
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

const AssetEntry* AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  // lower_bound stops at the first key not less than the wanted one, which may be a different,
  // larger key.
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

const AssetEntry* AssetTable::resolve(std::string_view path) const {
  if (const AssetEntry* e = find(path)) return e;
  std::string key(path);
  if (const AssetEntry* e = find(key + ".html")) return e;
  if (const AssetEntry* e = find(key + "/index.html")) return e;
  // An unknown path such as "/x.png" also ends here, so the content type has to come from the
  // entry's key, not from the requested path.
  return find("/index.html");
}

std::optional<std::string> AssetTable::read(const AssetEntry& e) const {
  std::string out(e.size, '\0');
  // Passed in as the room available and handed back as the bytes written: a longer result fails in
  // the decoder, a shorter one fails the comparison.
  std::size_t decoded = e.size;
  std::string_view in = stored(e);
  // An empty file still has a (one-byte) Brotli stream.
  auto rc = BrotliDecoderDecompress(in.size(), reinterpret_cast<const uint8_t*>(in.data()), &decoded,
                                    reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != e.size) return std::nullopt;
  return out;
}

std::string_view content_type_for(std::string_view key) {
  struct Kind {
    std::string_view ext, type;
  };
  static constexpr Kind kKinds[] = {
      {".html", "text/html"},  {".js", "text/javascript"}, {".css", "text/css"},          {".svg", "image/svg+xml"},
      {".ttf", "font/ttf"},    {".otf", "font/otf"},       {".woff2", "font/woff2"},      {".woff", "font/woff"},
      {".png", "image/png"},   {".ico", "image/x-icon"},   {".json", "application/json"}, {".txt", "text/plain"},
      {".webp", "image/webp"}, {".jpg", "image/jpeg"},     {".wasm", "application/wasm"},
  };
  // Matching is case-sensitive, so "/A.PNG" falls through to the default.
  for (const Kind& k : kKinds) {
    if (ends_with(key, k.ext)) return k.type;
  }
  return "application/octet-stream";
}

bool is_html_key(std::string_view key) { return ends_with(key, ".html"); }

}  // namespace ornave

/*
 * Turns untrusted request text into values fit to pass on: ids and header values are accepted
 * whole or refused, never trimmed or repaired, and both ways to an id end in checked_message_id.
 */
#include "dm_media/media_rules.h"

#include "lib/url/percent.h"

namespace ornave {
namespace {

bool id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::optional<std::string> checked_message_id(std::string_view text) {
  if (text.empty() || text.size() > 128) return std::nullopt;
  for (char c : text) {
    if (!id_char(c)) return std::nullopt;
  }
  return std::string(text);
}

std::optional<std::string> message_id_from_path(std::string_view path) {
  // The query is cut before decoding, so an encoded "%3F" stays in the id and fails the check
  // instead of starting a query.
  path = path.substr(0, path.find('?'));
  std::size_t start = path.find_first_not_of('/');
  if (start == std::string_view::npos) return std::nullopt;
  // The decoded bytes are checked against an ASCII-only set, so a sequence
  // that is not UTF-8 can never pass and needs no separate test.
  return checked_message_id(url::percent_decode(path.substr(start)));
}

std::optional<std::string> printable_header_value(std::string_view value) {
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    // CR and LF are refused here, so an accepted value cannot begin another header line.
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::nullopt;
  }
  return std::string(value);
}

std::string media_image_url(std::string_view service_base_url, std::string_view message_id) {
  // The base is joined as it stands: one ending in "/" would give "//api".
  std::string url(service_base_url);
  url += "/api/dm/messages/image?msg=";
  url += url::percent_encode(message_id);
  return url;
}

MediaAnswer media_response(int status, std::string allow_origin) {
  MediaAnswer a;
  a.status = status;
  a.headers.push_back({"Access-Control-Allow-Origin", std::move(allow_origin)});
  return a;
}

}  // namespace ornave

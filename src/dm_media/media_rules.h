// The small rules that every media request and every attachment download
// share: which message ids are accepted, how an address path becomes an id,
// which header values are passed on, and the service address of one medium.
//
//   checked_message_id("ab-12_C")        -> "ab-12_C"
//   message_id_from_path("//ab%2Dcd?x")  -> "ab-cd"
//   printable_header_value("bytes=0-")   -> "bytes=0-"   (nullopt for bytes >= 128)
//   media_image_url(base, "m1")          -> base + "/api/dm/messages/image?msg=m1"
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dm_media/media_scheme.h"

namespace ornave {

// 1 to 128 bytes of A-Z a-z 0-9 "-" "_", else nothing. The text is checked as
// it stands (nothing is decoded).
std::optional<std::string> checked_message_id(std::string_view text);

// The id that an address path names: leading "/" removed, the query dropped,
// the rest percent-decoded, then checked. Nothing when any step fails.
std::optional<std::string> message_id_from_path(std::string_view path);

// The value when it holds only TAB and bytes 0x20 to 0x7E (the empty value
// included), else nothing.
std::optional<std::string> printable_header_value(std::string_view value);

std::string media_image_url(std::string_view service_base_url, std::string_view message_id);

// An answer with the one header "Access-Control-Allow-Origin" and no body
// (the 400, 401 and 502 answers).
MediaAnswer media_response(int status, std::string allow_origin);

}  // namespace ornave

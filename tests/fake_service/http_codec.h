// HTTP/1.1 wire format for the fake service: the request head, chunked
// request bodies and the response head.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fake_service/fake_service.h"

namespace ornave::testing {

// Fills method, target, path, query and headers (names lower-cased, values
// with leading blanks removed and trailing ones kept, so that "Bearer " stays
// visible). False for a head that is not HTTP.
bool parse_request_head(std::string_view head, FakeRequest& req, std::optional<std::size_t>& content_length,
                        bool& chunked);

enum class ChunkState { Done, NeedMore, Bad };
// Moves complete chunks from `buf` into `body`.
ChunkState decode_chunked(std::string& buf, std::string& body);

// Status line, headers, and Content-Length unless the response sets its own
// framing or has no body by its status.
std::string response_head(const FakeResponse& resp, bool head_only);

// The phrase the fake writes when a response names none.
std::string_view standard_phrase(int status);

}  // namespace ornave::testing

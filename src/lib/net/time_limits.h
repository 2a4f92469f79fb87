// How long a request may go on without getting anywhere. A service that
// accepts the connection and never answers must not leave a caller waiting
// for ever, while a long download or stream goes on as long as bytes flow.
#pragma once

#include <chrono>

namespace ornave::net {

struct TimeLimits {
  // Name lookup, TCP and TLS together; zero means none.
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  // Once connecting has begun, the longest time without progress: a byte of
  // the request's body sent, a line of the answer's head or a byte of its
  // body received; zero means none.
  std::chrono::milliseconds idle{std::chrono::seconds(120)};
  // Once the whole request has gone out, the longest wait for the status line
  // of the final answer (an interim 1xx answer does not end it), when longer
  // than `idle`, for requests that ask for it (Request::slow_to_answer): the
  // service may work on such a request for minutes before it answers (a
  // connector set-up chat turn, which the page waits 330 s for), and nothing
  // moves on the connection meanwhile. Every other request waits `idle`.
  std::chrono::milliseconds first_byte{std::chrono::seconds(360)};
  // Whole-exchange limits, from the start of the request to the end of the
  // answer, of the transfers that have one besides the limits above: the
  // update manifest, the update package and a recording chunk's upload.
  std::chrono::milliseconds manifest{std::chrono::seconds(10)};
  std::chrono::milliseconds package{std::chrono::seconds(300)};
  std::chrono::milliseconds chunk_upload{std::chrono::seconds(60)};
};

}  // namespace ornave::net

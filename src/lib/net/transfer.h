// One HTTP exchange as both clients run it: a libcurl easy handle set up the
// same way for the asynchronous client and the blocking one, the redirect
// rules applied between hops, and curl's outcome turned into our failure
// texts. Internal to the net library.
//
//   Transfer t{.req = request, .options = options};
//   if (!prepare_hop(t)) -> t.error is set (builder error)
//   ... run t.easy (multi handle or curl_easy_perform) ...
//   if (finish_hop(t, code) == HopEnd::FollowRedirect) -> prepare_hop(t) again
//   else -> t.error or t.resp is the outcome
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/net/http.h"

namespace ornave::net::detail {

// The redirect limit: ten are followed, the eleventh fails.
inline constexpr int kMaxRedirects = 10;

struct Transfer {
  Request req;  // the current hop: method, address, headers and body
  ClientOptions options;
  int redirects = 0;

  // Streaming: when on_head is set the body goes to on_data and is not kept.
  std::function<bool(const Response&)> on_head;
  std::function<bool(std::string_view)> on_data;
  // Paced streaming: used instead of on_data when set; `resume` is what a
  // Hold answer is given.
  std::function<Pace(std::string_view, const Resume&)> on_paced;
  Resume resume;
  bool held = false;  // paused by on_paced; cleared by the driver on resume
  // The longest the reader may hold the transfer back at a time, zero for no
  // limit: a body held whole that waits for room has one, a stream's reader
  // none. Past it the transfer fails with the decoding text.
  std::chrono::milliseconds hold_limit{0};
  std::chrono::steady_clock::time_point held_since;
  // The client's own connection cache (a curl share), kept alive by the
  // transfer: connections are reused among one client's requests only.
  CURLSH* share = nullptr;
  std::shared_ptr<void> share_owner;

  Response resp;
  std::optional<HttpError> error;

  // Per-hop state, reset by prepare_hop.
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  bool head_complete = false;  // the final (non-1xx) header block has ended
  bool following = false;      // this hop's answer is a redirect we will follow
  bool stopped = false;        // a streaming callback asked to stop
  bool stalled = false;        // ended by the idle limit
  bool answer_begun = false;   // the final (non-1xx) answer's status line has arrived
  bool oversized = false;      // ended because the bodies passed req.max_body, or a head or trailers their bound
  bool status_unread = false;  // ended at the head of a failed status (req.failed_status_unread)
  // This hop's head (its interim heads included) and its trailers so far.
  std::size_t head_bytes = 0, head_lines = 0;
  std::size_t trailer_bytes = 0, trailer_lines = 0;
  // Per transfer: the bytes of every hop's answer body so far, the bodies of
  // the redirects followed included, so that no chain of hops takes more
  // than req.max_body.
  std::size_t body_bytes = 0;
  // The last time a byte went either way (or the hop began).
  std::chrono::steady_clock::time_point last_progress;
  curl_off_t seen_down = 0, seen_up = 0;
  char errbuf[CURL_ERROR_SIZE] = {};

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();
};

// The request as a whole must be sendable: a parseable https address and
// header names and values that HTTP admits. Otherwise "builder error".
Result<Unit, HttpError> check_request(const Request& request);

// Sets up t.easy for t.req. False (with t.error set) when it cannot be built.
bool prepare_hop(Transfer& t);

// How long the hop may go without a byte at this point: the idle limit, or,
// for a request that is slow to answer, the longer first-byte wait once the
// request has gone out and before the final answer's status line; zero for
// no limit.
std::chrono::milliseconds quiet_limit(const Transfer& t);

// True once the hop has gone longer than its quiet limit without a byte, or,
// held back by its reader, longer than its hold limit since the hold began (a
// hold without a limit never is).
bool past_idle_limit(const Transfer& t, std::chrono::steady_clock::time_point now);

// When past_idle_limit should be asked again, at the latest: the moment the
// limit in force may be passed, and never more than one idle limit from now
// (the limit in force shrinks once the answer begins).
std::chrono::steady_clock::time_point next_look(const Transfer& t, std::chrono::steady_clock::time_point now);

enum class HopEnd { Finished, FollowRedirect };

// Reads the outcome of the hop that just ended. On FollowRedirect t.req has
// become the next hop's request; on Finished either t.error or t.resp holds
// the result.
HopEnd finish_hop(Transfer& t, CURLcode code);

// curl_global_init, once per process, before the first handle.
void ensure_curl();

// Scheme, host and port of an absolute address, lower-cased; empty when it
// cannot be parsed.
std::string origin_of(const std::string& url);

}  // namespace ornave::net::detail

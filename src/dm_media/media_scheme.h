// The `dmmedia` scheme as the host hands its requests over, independent of the
// web view: the host copies what the handler needs out of the web view's
// request and finishes that request with the answer on the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/net/http.h"

namespace ornave {

struct CommandEnv;

struct MediaRequest {
  std::string path;                   // the address's path, still percent-encoded ("/<id>")
  std::optional<std::string> origin;  // the request's Origin header
  std::optional<std::string> range;   // the request's Range header
  // The asker takes the body piece by piece (MediaAnswer::stream) rather than
  // whole: the loopback route does, the scheme does not.
  bool streamed = false;
};

class MediaStream;

struct MediaAnswer {
  int status = 500;
  std::vector<net::Header> headers;
  std::string body;
  // Set for a streamed request whose upstream answer arrived: the body
  // follows through this (and `body` stays empty).
  std::shared_ptr<MediaStream> stream = nullptr;
  // The body's share of the answer budget: the holder of the body keeps it
  // until it lets go of the body. (Last: a stream given in the aggregate's
  // order must never land here.)
  std::shared_ptr<void> body_share;
};

// A body passed on while it arrives: the upstream transfer offers pieces, the
// one reader takes them. At most about kWindow bytes wait here; the transfer
// is held back beyond that and goes on once the reader has passed them on, so
// a long medium never sits in memory whole and a slow reader slows the
// download instead of filling memory. Thread-safe.
//
// Until the reader attaches its socket, chunks wait here and the reader takes
// them (take). Once it has, whichever side has the next bytes sends them,
// without blocking and under the stream's lock, so the order holds: a chunk
// with nothing waiting before it goes to the socket at once on the producer's
// thread; only what the socket does not take waits, with the chunks after it,
// and the reader sends that (flush) as the socket makes room. While the
// socket keeps up, the body thus costs no copy and no hand-over between
// threads.
class MediaStream {
 public:
  static constexpr std::size_t kWindow = 256 * 1024;

  // `early_failure`: the answer to give instead when the body breaks off
  // before the first byte of it could be passed on.
  explicit MediaStream(MediaAnswer early_failure) : early_failure_(std::move(early_failure)) {}

  // Producer side.
  net::Pace offer(std::string_view piece, const net::Resume& resume);
  void finish(bool complete);

  // Reader side. `wake` runs once (from any thread, perhaps at once) when
  // something waits or the body has ended.
  void when_ready(std::function<void()> wake);
  struct Taken {
    bool ended = false;     // nothing more will come
    bool complete = false;  // ... and the whole body came
  };
  // Before attach(): swaps what waits into `into` (whose old content is
  // dropped, its room reused for the next chunks).
  Taken take(std::string& into);
  // The connected socket (non-blocking sends only) that chunks go to; -1
  // detaches it.
  void attach(int fd);
  struct Flushed {
    bool drained = false;   // nothing waits: the next bytes are the producer's to send
    bool failed = false;    // the socket refused them: its peer is gone
    bool ended = false;     // as Taken
    bool complete = false;  // as Taken
  };
  // After attach(): sends what waits, as far as the socket takes it now. When
  // it is not drained, the reader waits until the socket can take more and
  // flushes again; when it is, in when_ready.
  Flushed flush();
  // The reader is gone: the transfer ends at its next piece, and the socket
  // is detached.
  void cancel();
  const MediaAnswer& early_failure() const { return early_failure_; }

 private:
  // Sends the front of `data` without blocking and drops what went; false
  // when the socket has failed.
  bool send_some(std::string_view& data) const;
  std::size_t pending() const { return waiting_.size() - sent_; }

  const MediaAnswer early_failure_;
  std::mutex m_;
  std::string waiting_;
  std::size_t sent_ = 0;  // the front of waiting_ that is on the socket already
  bool ended_ = false, complete_ = false, cancelled_ = false, failed_ = false;
  int fd_ = -1;
  std::function<void()> wake_;
  net::Resume held_;  // set while the transfer is held back
};

// Serves one request as its own task; `done` is called exactly once, from any
// thread. A streamed request is answered as soon as the upstream head has
// arrived and passed the checks, with the body to follow through the stream.
void serve_media_request(CommandEnv& env, MediaRequest request, std::function<void(MediaAnswer)> done);

}  // namespace ornave

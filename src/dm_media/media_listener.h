// A loopback HTTP listener that serves the media answers to the web view's
// media player, which cannot read media from a custom URI scheme on WebKitGTK
// (its player only admits http(s), blob, data and file addresses).
//
// It binds 127.0.0.1 on a port the system chooses and answers only requests
// whose Host header is exactly "127.0.0.1:<port>" or "localhost:<port>" (no
// DNS rebinding) and whose
// path starts with this run's secret token (256 random bits, compared in
// constant time); everything else gets 403. It serves GET and HEAD only
// (405 with "Allow: GET, HEAD" for any other method). The rest of the path is
// handed to the media handler, which forwards the Range header and answers
// ranges with the service's own 206, Content-Range and Content-Length. The
// requests it hands over are streamed ones: the body is passed on as it
// arrives, at the pace the reader takes it (see MediaStream). A body that
// breaks off ends short of its announced length, or, without one, with a
// reset: never as a whole answer.
//
//   auto listener = MediaListener::start(runtime.io(), [&env](MediaRequest r, auto done) {
//     serve_media_request(env, std::move(r), std::move(done));
//   });
//   page_value("mediaBase", listener->base_url());   // "http://127.0.0.1:41234/<token>/"
//   // the page asks for base_url() + encodeURIComponent(id)
//
// One request per connection ("Connection: close"). The listener stops
// accepting when the object is destroyed; answers in flight finish on their
// own.
#pragma once

#include <asio/io_context.hpp>

#include <functional>
#include <memory>
#include <string>

#include "dm_media/media_scheme.h"
#include "lib/loopback_listener.h"
#include "lib/net/time_limits.h"

namespace ornave {

class MediaListener {
 public:
  using Handler = std::function<void(MediaRequest, std::function<void(MediaAnswer)>)>;

  // Binds and starts accepting; nullptr when the socket cannot be bound.
  // A reader that takes nothing of an answer for `limits.idle` is let go.
  static std::unique_ptr<MediaListener> start(asio::io_context& io, Handler handler, net::TimeLimits limits = {});
  ~MediaListener();
  MediaListener(const MediaListener&) = delete;
  MediaListener& operator=(const MediaListener&) = delete;

  unsigned short port() const;
  // "http://127.0.0.1:<port>/<token>/": the page appends the encoded id.
  std::string base_url() const;
  // "http://127.0.0.1:<port>": what the page's media-src must admit.
  std::string origin() const;

  // Test seams. The hook runs on the listener's strand whenever a
  // connection's read of its request head has ended, before the listener
  // decides whether to serve it (see ListenerConnections); make_room_soon()
  // queues there what an accept does when the listener is full (the oldest
  // connection still waiting for its head is closed).
  void set_head_read_hook(std::function<void(ListenerConnections&)> hook);
  void make_room_soon();

  struct Impl;

 private:
  explicit MediaListener(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace ornave

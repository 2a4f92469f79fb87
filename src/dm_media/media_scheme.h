// The `dmmedia` scheme as the host hands its requests over, independent of the
// web view: the host copies what the handler needs out of the web view's
// request and finishes that request with the answer on the UI thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/net/http.h"

namespace ornave {

struct CommandEnv;

struct MediaRequest {
  std::string path;                   // the address's path, still percent-encoded ("/<id>")
  std::optional<std::string> origin;  // the request's Origin header
  std::optional<std::string> range;   // the request's Range header
};

struct MediaAnswer {
  int status = 500;
  std::vector<net::Header> headers;
  std::string body;
};

// Serves one request as its own task; `done` is called exactly once, from any
// thread.
void serve_media_request(CommandEnv& env, MediaRequest request, std::function<void(MediaAnswer)> done);

}  // namespace ornave

#include "dm_media/media_scheme.h"

namespace ornave {

void serve_media_request(CommandEnv& /*env*/, MediaRequest request, std::function<void(MediaAnswer)> done) {
  MediaAnswer a;
  a.status = 401;
  a.headers.push_back({"Access-Control-Allow-Origin", request.origin.value_or("*")});
  done(std::move(a));
}

}  // namespace ornave

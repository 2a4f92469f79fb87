// The worker's file endpoints, for real-window tests of attachments:
//
//   POST /upload?orgId=…&name=…&type=…   body: the file's bytes  -> {key, name, mediaType, size}
//   GET  /file?orgId=…&key=…                                     -> the bytes, with the stored type
//
// Both want "Authorization: Bearer <token>" (any non-empty token) and a file
// is only handed out under the workspace it was stored for. The page calls
// from its own scheme, so every answer carries CORS headers and preflights
// (OPTIONS) are answered.
//
//   WorkerFiles files;
//   if (files.handles(req)) write(files.answer(req));
//   files.uploads();   // [{key, name, mediaType, size, orgId}, ...] in arrival order
#pragma once

#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "fake_service/fake_service.h"

namespace ornave::testing {

class WorkerFiles {
 public:
  static bool handles(const FakeRequest& req);
  FakeResponse answer(const FakeRequest& req);
  nlohmann::json uploads() const;

 private:
  struct File {
    std::string org_id, name, media_type, bytes;
  };
  mutable std::mutex mu_;
  std::map<std::string, File> files_;
  nlohmann::json uploads_ = nlohmann::json::array();
};

}  // namespace ornave::testing

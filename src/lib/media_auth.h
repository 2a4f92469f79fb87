// MediaAuth: the media credentials (bearer token and workspace id) behind one
// lock. Written by dm_media_auth, read by every media request and by
// dm_media_save.
#pragma once

#include <mutex>
#include <string>
#include <utility>

namespace ornave {

struct MediaAuth {
  struct Snapshot {
    std::string jwt;
    std::string workspace_id;
  };

  void replace(std::string jwt, std::string workspace_id) {
    std::lock_guard lock(mutex_);
    jwt_ = std::move(jwt);
    workspace_id_ = std::move(workspace_id);
  }
  Snapshot snapshot() const {
    std::lock_guard lock(mutex_);
    return {jwt_, workspace_id_};
  }

 private:
  mutable std::mutex mutex_;
  std::string jwt_;
  std::string workspace_id_;
};

}  // namespace ornave

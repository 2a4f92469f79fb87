// tests/net/h2_service.js as a process of its own, serving HTTP/2 with the
// test CA's certificate; it ends when the object goes. Not ready when there
// is no `node` to run it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "fake_service/test_ca.h"

extern char** environ;

namespace ornave::testing {

class Http2Service {
 public:
  Http2Service() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both pipes are close-on-exec; dup2 makes copies at 0 and 1 without that flag, so the child
    // keeps just these two ends.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string node = "node", script = ORNAVE_H2_SERVICE_JS;
    std::string cert = test_ca().server_pem, key = test_ca().server_key;
    char* argv[] = {node.data(), script.data(), cert.data(), key.data(), nullptr};
    if (posix_spawnp(&pid_, node.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    // The parent's copy of the write end is closed by now, so if the child never started or exits
    // early, read sees end of file instead of blocking forever.
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    if (!line.empty()) base_url_ = "https://127.0.0.1:" + line;
  }
  ~Http2Service() {
    // Closing the pipe gives the child end of file on stdin, its signal to exit. It must come
    // before waitpid, which would otherwise wait on a child that is still serving.
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  Http2Service(const Http2Service&) = delete;
  Http2Service& operator=(const Http2Service&) = delete;

  bool ready() const { return !base_url_.empty(); }
  std::string base_url() const { return base_url_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string base_url_;
};

}  // namespace ornave::testing

// The fake service as a process of its own (tests/fake_service's
// fake_service, serving a scenario): what it holds is not part of the
// caller's heap. It ends when the caller lets go of it.
//
//   ServiceProcess svc(ORNAVE_FAKE_SERVICE, {{"routes", {...}}});
//   env.service_base_url = svc.base_url(); env.ca_file = svc.ca_file();
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

// Starts the fake service binary with posix_spawn, hands it the scenario as a JSON file and reads
// one line of JSON from its standard output, which base_url() and ca_file() answer from. The
// constructor blocks until that line or the end of the output arrives, so callers need no polling,
// but they must check ready() before using the addresses. The write end of the child's standard
// input stays open as long as the object lives.
extern char** environ;

namespace ornave::testing {

class ServiceProcess {
 public:
  ServiceProcess(std::string binary, const nlohmann::json& scenario) {
    char dir[] = "/tmp/ornave-scenario.XXXXXX";
    if (::mkdtemp(dir) == nullptr) return;
    dir_ = dir;
    scenario_path_ = dir_ + "/scenario.json";
    std::ofstream(scenario_path_) << scenario.dump();
    int in[2], out[2];
    // O_CLOEXEC keeps the raw pipe ends out of the child; the copies made on 0 and 1 lose the
    // flag. A child holding stdin's write end would never see end of file.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string flag = "--scenario";
    char* argv[] = {binary.data(), flag.data(), scenario_path_.data(), nullptr};
    if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    // With exceptions off, an empty or malformed line gives a discarded value, so ready() is
    // false.
    ready_ = nlohmann::json::parse(line, nullptr, false);
  }
  ~ServiceProcess() {
    // Must come before waitpid, which would otherwise wait on a child still reading.
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::remove(scenario_path_.c_str());
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  bool ready() const { return ready_.is_object() && ready_.contains("base_url"); }
  std::string base_url() const { return ready_.value("base_url", ""); }
  std::string ca_file() const { return ready_.value("ca_file", ""); }

 private:
  std::string dir_;
  std::string scenario_path_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  nlohmann::json ready_;
};

}  // namespace ornave::testing

// The fake service as a process of its own, for real-window tests.
//
//   fake_service [--profile NAME]... [--scenario FILE.json] [--worker]
//
// With --worker (or a "worker" object in the scenario, see worker_socket.h)
// a fake worker socket runs beside it; the ready line then also names
// "worker_url" and "server_cert" (the certificate both present), and
// POST /__fake/worker/drop cuts its sockets, POST /__fake/worker/push sends
// the JSON body as a frame to every open socket, GET /__fake/worker/frames
// lists what it received (socket frames, tokens, uploaded files).
//
// Prints one line of JSON when it is ready:
//   {"base_url":"https://127.0.0.1:40123","ca_file":"/tmp/ornave-ca.x/ca.pem","port":40123}
// and serves until its standard input closes or it receives SIGTERM/SIGINT.
// GET /__fake/requests answers with the requests received so far (method,
// target, headers, body) and DELETE /__fake/requests forgets them.
// POST /__fake/hold {"method", "path"} holds that route's answers from then
// on, each until POST /__fake/release {"method", "path", "end"} lets the
// waiting ones go ("end": true holds no later one); GET /__fake/holds says
// how many wait (answer_holds.h).
#include <poll.h>
#include <sys/resource.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "fake_service/answer_holds.h"
#include "fake_service/fake_service.h"
#include "fake_service/scenario.h"
#include "fake_service/test_ca.h"
#include "fake_service/worker_socket.h"

using ornave::testing::FakeRequest;
using ornave::testing::FakeResponse;
using ornave::testing::FakeService;

int main(int argc, char** argv) {
  nlohmann::json scenario = nlohmann::json::object();
  nlohmann::json profiles = nlohmann::json::array();
  bool with_worker = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--profile" && i + 1 < argc) {
      profiles.push_back(argv[++i]);
    } else if (a == "--scenario" && i + 1 < argc) {
      std::ifstream in(argv[++i]);
      scenario = nlohmann::json::parse(in, nullptr, false);
      if (scenario.is_discarded()) {
        std::fprintf(stderr, "fake_service: %s is not JSON\n", argv[i]);
        return 2;
      }
    } else if (a == "--worker") {
      with_worker = true;
    } else {
      std::fprintf(stderr, "usage: fake_service [--profile NAME]... [--scenario FILE.json]\n");
      return 2;
    }
  }
  for (auto& p : profiles) scenario["profiles"].push_back(p);

  rlimit fds{};  // load tests hold many connections at once
  getrlimit(RLIMIT_NOFILE, &fds);
  fds.rlim_cur = fds.rlim_max;
  setrlimit(RLIMIT_NOFILE, &fds);

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // before the service's thread starts

  FakeService svc;
  if (std::string err = ornave::testing::install_scenario(svc, scenario); !err.empty()) {
    std::fprintf(stderr, "fake_service: %s\n", err.c_str());
    return 2;
  }
  svc.on("GET", "/__fake/requests", [&svc](const FakeRequest&) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& r : svc.requests()) {
      if (r.path.starts_with("/__fake/")) continue;
      nlohmann::json headers = nlohmann::json::array();
      for (const auto& [k, v] : r.headers) headers.push_back({k, v});
      out.push_back({{"method", r.method}, {"target", r.target}, {"headers", headers}, {"body", r.body}});
    }
    // A body need not be text (a file upload's): what is not UTF-8 in it
    // comes as U+FFFD.
    return FakeResponse::text(200, out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                              "application/json");
  });
  svc.on("DELETE", "/__fake/requests", [&svc](const FakeRequest&) {
    svc.clear_requests();
    return FakeResponse::json(200, nlohmann::json::object());
  });

  ornave::testing::AnswerHolds holds;
  holds.install(svc);
  auto route_of = [](const FakeRequest& r) {
    const nlohmann::json body = r.json();
    return body.is_object() && body.value("method", "") != "" && body.value("path", "") != ""
               ? std::optional(std::pair(body["method"].get<std::string>(), body["path"].get<std::string>()))
               : std::nullopt;
  };
  svc.on("POST", "/__fake/hold", [&holds, route_of](const FakeRequest& r) {
    auto route = route_of(r);
    if (!route) return FakeResponse::json(400, {{"error", "a method and a path are needed"}});
    holds.hold(route->first, route->second);
    return FakeResponse::json(200, nlohmann::json::object());
  });
  svc.on("POST", "/__fake/release", [&holds, route_of](const FakeRequest& r) {
    auto route = route_of(r);
    if (!route) return FakeResponse::json(400, {{"error", "a method and a path are needed"}});
    const std::size_t n = holds.release(route->first, route->second, r.json().value("end", false));
    return FakeResponse::json(200, {{"released", n}});
  });
  svc.on("GET", "/__fake/holds", [&holds](const FakeRequest&) { return FakeResponse::json(200, holds.state()); });

  nlohmann::json ready = {{"base_url", svc.base_url()}, {"ca_file", FakeService::ca_file()}, {"port", svc.port()}};
  std::unique_ptr<ornave::testing::FakeWorker> worker;
  if (with_worker || scenario.contains("worker")) {
    worker = std::make_unique<ornave::testing::FakeWorker>(
        ornave::testing::WorkerScript::from_json(scenario.value("worker", nlohmann::json::object())));
    svc.on("POST", "/__fake/worker/drop", [&worker](const FakeRequest&) {
      worker->drop_all();
      return FakeResponse::json(200, nlohmann::json::object());
    });
    svc.on("POST", "/__fake/worker/push", [&worker](const FakeRequest& r) {
      const nlohmann::json message = r.json();
      if (!message.is_object()) return FakeResponse::json(400, {{"error", "a JSON object is needed"}});
      worker->push(message);
      return FakeResponse::json(200, nlohmann::json::object());
    });
    svc.on("GET", "/__fake/worker/frames", [&worker](const FakeRequest&) {
      return FakeResponse::json(
          200, {{"frames", worker->frames()}, {"tokens", worker->tokens()}, {"uploads", worker->uploads()}});
    });
    ready["worker_url"] = worker->https_origin();
    ready["server_cert"] = ornave::testing::test_ca().server_pem;
  }
  std::cout << ready.dump() << std::endl;

  // Wait for end of input or a stop signal.
  for (;;) {
    struct timespec tick = {0, 200'000'000};
    siginfo_t info;
    if (sigtimedwait(&stop_signals, &info, &tick) > 0) break;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) {
      char c;
      if (read(STDIN_FILENO, &c, 1) <= 0) break;
    }
  }
  return 0;
}

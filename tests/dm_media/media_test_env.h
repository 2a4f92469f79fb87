// What the media tests share: one task runtime for the whole test process
// (the media client is process-wide and bound to the first runtime it meets),
// a fake service with the test CA, the media credentials, and ways to wait
// for one media answer or one command result.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>

#include "lib/media_auth.h"
#include "dm_media/media_scheme.h"
#include "fake_service/fake_service.h"
#include "lib/command_env.h"
#include "lib/command_table.h"
#include "lib/runtime.h"

namespace ornave::testing {

inline TaskRuntime& media_runtime() {
  static TaskRuntime runtime(4, 2);
  return runtime;
}

struct MediaEnv {
  MediaEnv() {
    env.service_base_url = service.base_url();
    env.ca_file = FakeService::ca_file();
    env.runtime = &media_runtime();
    env.media_auth = &auth;
    auth.replace("tok", "ws1");
  }
  FakeService service;
  MediaAuth auth;
  CommandEnv env;
};

struct Served {
  MediaAnswer answer;
  int calls = 0;  // how often `done` ran (must be 1)
};

// Runs serve_media_request and waits for its answer (and a little longer, to
// catch a second one).
inline Served serve_and_wait(CommandEnv& env, MediaRequest request) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto promise = std::make_shared<std::promise<MediaAnswer>>();
  auto future = promise->get_future();
  serve_media_request(env, std::move(request), [calls, promise](MediaAnswer a) {
    if (calls->fetch_add(1) == 0) promise->set_value(std::move(a));
  });
  Served s;
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return s;
  s.answer = future.get();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  s.calls = calls->load();
  return s;
}

inline asio::awaitable<std::optional<Result<Json>>> wrap_task(Task t) { co_return co_await std::move(t); }

// Runs a task body to its end on the shared runtime.
inline Result<Json> run_task(Task t) {
  auto future = asio::co_spawn(media_runtime().io(), wrap_task(std::move(t)), asio::use_future);
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return CommandError{"test: timed out"};
  return *future.get();
}

}  // namespace ornave::testing

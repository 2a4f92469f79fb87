/*
 * Ends a failed start, reads the test fault, and builds the application context on a thread with
 * its own stack size. The builder and that thread share one ContextJob on the builder's stack,
 * which stays alive because the builder joins before it returns. Errors on the thread travel back
 * only as an empty result, which the builder turns into the fatal exit.
 */
#include "host/startup.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "config/settings.h"

namespace ornave::host {

void startup_failure(std::string_view line) {
  std::fprintf(stderr, "ORNAVE: %.*s\n", static_cast<int>(line.size()), line.data());
  // _exit flushes no stdio buffers and runs no atexit handlers or static destructors, so flush by
  // hand.
  std::fflush(stderr);
  _exit(kStartupFailure);
}

StartupFault injected_fault() {
  // Without test hooks the variable has no effect; with them, an unknown value means no fault.
  if constexpr (!settings::kTestHooks) return StartupFault::None;
  const char* v = std::getenv("ORNAVE_TEST_FAULT");
  if (!v) return StartupFault::None;
  std::string_view f(v);
  if (f == "context-thread") return StartupFault::ContextThread;
  if (f == "context-build") return StartupFault::ContextBuild;
  if (f == "host-build") return StartupFault::HostBuild;
  return StartupFault::None;
}

namespace {

constexpr std::size_t kContextStack = 8u * 1024u * 1024u;

struct ContextJob {
  const AssetDescriptor* assets;
  StartupFault fault;
  std::optional<AppContext> result;
};

void* app_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // A failure leaves `result` empty; the joining thread reports it. Nothing
  // below throws by design; the catch keeps a stray exception (allocation)
  // from ending the program any other way.
  try {
    if (job->fault == StartupFault::ContextBuild) return nullptr;
    if (Result<AppContext> ctx = build_app_context(*job->assets)) job->result = std::move(*ctx);
  } catch (...) {
  }
  return nullptr;
}

}  // namespace

AppContext build_context_on_thread(const AssetDescriptor& assets, StartupFault fault) {
  ContextJob job{&assets, fault, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread{};
  // pthread calls return their error code instead of setting errno, so the injected EAGAIN takes
  // the same path as a real failure.
  if (rc == 0)
    rc = fault == StartupFault::ContextThread ? EAGAIN : pthread_create(&thread, &attr, app_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) startup_failure(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  // The join makes the thread's write visible here without a lock.
  if (!job.result) startup_failure("the generated application context failed during creation");
  return std::move(*job.result);
}

}  // namespace ornave::host

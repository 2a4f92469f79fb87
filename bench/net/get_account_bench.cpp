// 1,000 concurrent get_account calls through the command table against a
// fake service in another process. Prints wall time, the calls that
// succeeded, the CPU time and peak RSS of this process, and its peak thread
// count (runtime workers, blocking pool, and this program's main and sampler
// threads).
//
//   get_account_bench BASE_URL CA_FILE [CALLS]
#include <sys/resource.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <latch>
#include <string>
#include <thread>

#include "auth/commands.h"
#include "lib/command_env.h"
#include "lib/command_table.h"
#include "lib/runtime.h"

namespace {

// Skips the 8 characters of "Threads:" and lets stoi pass over the white space that follows, so
// "Threads: 12" gives 12. Returns -1 when no such line is found.
int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: get_account_bench BASE_URL CA_FILE [CALLS]\n");
    return 2;
  }
  const int calls = argc > 3 ? std::stoi(argv[3]) : 1000;
  // Raises the soft descriptor limit to the hard one, which needs no privilege, because many calls
  // in flight can each hold a socket open.
  rlimit fds{};
  getrlimit(RLIMIT_NOFILE, &fds);
  fds.rlim_cur = fds.rlim_max;
  setrlimit(RLIMIT_NOFILE, &fds);

  ornave::TaskRuntime runtime;
  ornave::CommandEnv env;
  env.service_base_url = argv[1];
  env.ca_file = argv[2];
  env.runtime = &runtime;
  ornave::CommandTable table;
  ornave::bind_auth_commands(table);
  const ornave::TaskBody& body = *table.lookup("get_account")->task;

  std::atomic<bool> sampling{true};
  std::atomic<int> peak{thread_count()};
  std::thread sampler([&] {
    while (sampling) {
      int n = thread_count();
      int p = peak.load();
      // A failed exchange reloads p with the current peak, so the loop ends once n is stored or is
      // no longer larger: with a peak of 12, a sample of 15 replaces it and a sample of 9 does
      // not.
      while (n > p && !peak.compare_exchange_weak(p, n)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  // Main blocks on this latch, which keeps the table, env, ok and the latch itself alive while the
  // coroutines use them by reference.
  std::latch done(calls);
  std::atomic<int> ok{0};
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) {
    ornave::CommandArgs args;
    args.put("jwt", "jwt-kim");
    // The lambda captures nothing and takes its state as parameters, which are kept in the
    // coroutine frame. The closure is a temporary that is gone after this statement, so captures
    // would dangle at the first resumption.
    asio::co_spawn(
        runtime.io(),
        [](const ornave::TaskBody& b, ornave::CommandArgs a, ornave::CommandEnv& e, std::latch& l,
           std::atomic<int>& n) -> asio::awaitable<void> {
          auto r = co_await b(std::move(a), e);
          // Counted before the latch goes down, so the total is complete when main wakes.
          if (r && (*r)["wsName"] == "Lighthouse") ++n;
          l.count_down();
        }(body, std::move(args), env, done, ok),
        asio::detached);
  }
  done.wait();
  // Taken before the sampler is joined, so its sleep of 2 ms does not add to the wall time. The
  // CPU time below covers the whole process, set-up and sampler included.
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  sampling = false;
  sampler.join();
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  const double cpu_ms = (static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1000.0) +
                        static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1000.0;
  std::printf("calls %d ok %d wall_ms %.1f cpu_ms %.1f peak_rss_kb %ld peak_threads %d workers %u\n", calls, ok.load(),
              ms, cpu_ms, use.ru_maxrss, peak.load(), runtime.worker_count());
  return ok.load() == calls ? 0 : 1;
}

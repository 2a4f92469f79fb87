// What 32 calls at once with 15 MiB answers cost the process in a Release
// build: resident memory before, at the peak and once every call has settled,
// with the task runtime's default workers and each value written out as the
// host writes it for the page, one at a time (the UI thread's part).
//
//   answer_memory_bench <fake_service binary> [calls]
// Prints "rss_before_mb <n> rss_peak_mb <n> rss_after_mb <n>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "org_api/command_runner.h"
#include "support/large_answer.h"
#include "support/service_process.h"

namespace {

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM").
double status_mb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024.0;
  }
  return 0;
}

// The peak resident size counts from here.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main(int argc, char** argv) {
  using namespace ornave;
  if (argc < 2) return 2;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 32;
  testing::ServiceProcess svc(
      argv[1], {{"routes",
                 {{{"method", "GET"}, {"path", "/api/org/departments"}, {"json", testing::large_department_list()}}}}});
  if (!svc.ready()) return 1;
  testing::CommandRunner run(svc.base_url(), 0);
  run.env().ca_file = svc.ca_file();
  const Json args = Json::parse(R"({"jwt":"tok","orgId":"w1"})");
  if (!run("get_departments", args).ok()) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double before = status_mb("VmRSS");
  reset_peak();
  std::mutex ui;
  int failed = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < calls; ++i) {
    threads.emplace_back([&] {
      Result<Json> got = run("get_departments", args);
      std::lock_guard lock(ui);
      if (!got) {
        ++failed;
        return;
      }
      const std::size_t written = to_compact(*got).size();
      if (written == 0) ++failed;
    });
  }
  for (std::thread& t : threads) t.join();
  const double peak = status_mb("VmHWM");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double after = status_mb("VmRSS");
  std::printf("calls %d failed %d rss_before_mb %.0f rss_peak_mb %.0f rss_after_mb %.0f\n", calls, failed, before, peak,
              after);
  return failed == 0 ? 0 : 1;
}

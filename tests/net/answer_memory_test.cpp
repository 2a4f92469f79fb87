// What many large answers at once cost the client, and what it still holds
// once they have settled. The service runs as a process of its own, so that
// the heap measured is the client's alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "lib/net/http.h"
#include "net/peak_heap.h"
#include "org_api/command_runner.h"
#include "support/eventually.h"
#include "support/large_answer.h"
#include "support/service_process.h"

namespace ornave::testing {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

struct Case {
  const char* command;
  const char* method;
  const char* path;
  const char* args;
};

class AnswerMemory : public ::testing::TestWithParam<Case> {};

// 32 calls at once, each answered with 15 MiB of JSON: a command of the
// convention, and a connector command, which also reads its answer as text
// with invalid UTF-8 replaced. The verdicts are the sanitizer allocator's
// live bytes, exact at every allocation: the peak above the start, and what
// is still held once every call has settled and its value is gone. (Memory
// given back to the system is the Release benchmark's part, bench/net, since
// a sanitizer keeps freed memory in quarantine.)
//
// The peak allowed: the answer budget with the one body that may pass it,
// and what the runner's two workers hold while each parses a body of its
// own (the body and its value).
TEST_P(AnswerMemory, ThirtyTwoLargeAnswersAtOnceStayBoundedAndAreGivenBack) {
  const Case& c = GetParam();
  nlohmann::json departments = large_department_list();
  ASSERT_GT(departments.dump().size(), 14 * kMiB);
  ServiceProcess svc(ORNAVE_FAKE_SERVICE,
                     {{"routes", {{{"method", c.method}, {"path", c.path}, {"json", std::move(departments)}}}}});
  ASSERT_TRUE(svc.ready());
  CommandRunner run(svc.base_url());
  run.env().ca_file = svc.ca_file();
  // A call waits for room at most its idle limit: on a loaded machine the 32
  // parses ahead of the last call can take minutes, and the 32 handshakes at
  // once as long; the verdict is the memory, never a limit.
  run.env().net_limits.idle = std::chrono::minutes(10);
  run.env().net_limits.connect = std::chrono::minutes(10);
  const Json args = Json::parse(c.args);
  // What a first call sets up for good (the trust store, the drivers) is
  // part of the start.
  ASSERT_TRUE(run(c.command, args).ok());

  PeakHeap peak;
  std::vector<std::string> failures(32);
  std::vector<std::thread> calls;
  for (std::string& failure : failures) {
    calls.emplace_back([&] {
      Result<Json> got = run(c.command, args);
      if (!got) failure = got.error().text;
    });
  }
  for (std::thread& t : calls) t.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  const std::size_t grown = peak.growth();
  // A call's value is handed over before its task has let go of the rest.
  const bool given_back = eventually([&] { return peak.change() < static_cast<std::int64_t>(100 * kMiB); });
  std::printf("%s: peak +%zu MiB, held after +%lld MiB\n", c.command, grown / kMiB,
              static_cast<long long>(peak.change() / static_cast<std::int64_t>(kMiB)));
  EXPECT_LT(grown, net::kAnswerBudgetBytes + net::kDefaultMaxBody + 2 * 64 * kMiB);
  EXPECT_TRUE(given_back);
}

INSTANTIATE_TEST_SUITE_P(Commands, AnswerMemory,
                         ::testing::Values(Case{"get_departments", "GET", "/api/org/departments",
                                                R"({"jwt":"tok","orgId":"w1"})"},
                                           Case{"connector_discover", "POST", "/api/connector/discover",
                                                R"({"jwt":"tok","orgId":"w1","body":{}})"}),
                         [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.command); });

}  // namespace
}  // namespace ornave::testing

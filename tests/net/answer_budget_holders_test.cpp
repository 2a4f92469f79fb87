// What an answer holds until the page has it, counted in the one answer
// budget: every holder takes its share before it grows or counts what it has
// in hand, and gives it back when it lets go. Read through the budget's own
// counters, so the verdicts do not depend on what the allocator keeps.
#include "lib/net/answer_budget.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connectors/commands.h"
#include "dm_media/media_scheme.h"
#include "dm_media/media_test_env.h"
#include "lib/command_table.h"
#include "lib/dispatcher.h"
#include "org_api/commands.h"
#include "support/eventually.h"
#include "updater/fetch.h"

namespace ornave {
namespace {

using testing::FakeRequest;
using testing::FakeResponse;
using testing::MediaEnv;

constexpr std::size_t kKiB = 1024;

// About 1 MiB of JSON: a list of records, as the organisation answers are.
std::string record_list(std::size_t records) {
  Json list = Json::array();
  for (std::size_t i = 0; i < records; ++i) {
    list.push_back({{"id", "dept-" + std::to_string(i)}, {"name", "Department number " + std::to_string(i)}});
  }
  return list.dump();
}

class AnswerBudgetHolders : public ::testing::Test {
 protected:
  AnswerBudgetHolders()
      : dispatcher_(table_, m_.env, testing::media_runtime(), [this](std::function<void()> job) {
          std::lock_guard lock(ui_m_);
          ui_jobs_.push_back(std::move(job));
        }) {
    bind_org_commands(table_);
    bind_connector_commands(table_);
  }

  void SetUp() override {
    // What earlier tests held has gone back before this one counts.
    ASSERT_TRUE(testing::eventually([] { return net::AnswerBudget::process().used() == 0; }));
    net::AnswerBudget::process().reset_peak();
  }

  std::size_t waiting_for_ui() {
    std::lock_guard lock(ui_m_);
    return ui_jobs_.size();
  }
  // What the UI thread does with the answers posted to it.
  void run_ui_jobs() {
    std::vector<std::function<void()>> jobs;
    {
      std::lock_guard lock(ui_m_);
      jobs.swap(ui_jobs_);
    }
    for (auto& job : jobs) job();
  }

  MediaEnv m_;
  CommandTable table_;
  std::mutex ui_m_;
  std::vector<std::function<void()>> ui_jobs_;
  Dispatcher dispatcher_;
};

// A command's answer: the body while it is read, what is made of it (the
// lossy copy of a body with invalid UTF-8, the parsed value), and the value
// while it waits for the UI thread, until the page has it. `least_peak` is
// the least the budget must have counted at once, as a multiple of the body.
TEST_F(AnswerBudgetHolders, ACommandsAnswerIsCountedUntilThePageHasItAndThenGivenBack) {
  struct Case {
    const char* name;
    const char* command;
    const char* method;
    const char* path;
    const char* args;
    bool invalid_utf8;
    std::size_t least_peak;  // times the body's size
  };
  const Case cases[] = {
      {"a convention row", "get_departments", "GET", "/api/org/departments", R"({"jwt":"t","orgId":"w1"})", false, 7},
      {"a connector answer", "connector_discover", "POST", "/api/connector/discover",
       R"({"jwt":"t","orgId":"w1","body":{}})", false, 7},
      {"a connector answer with invalid UTF-8", "connector_discover", "POST", "/api/connector/discover",
       R"({"jwt":"t","orgId":"w1","body":{}})", true, 10},
      {"an answer read whatever its status", "set_department_parent", "PATCH", "/api/org/departments/d1",
       R"({"jwt":"t","orgId":"w1","deptId":"d1","parentId":null})", false, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net::AnswerBudget::process().reset_peak();
    std::string text = record_list(12000);
    if (c.invalid_utf8) text.insert(text.find("Department"), "\xff\xfe");
    m_.service.on(c.method, c.path,
                  [text](const FakeRequest&) { return FakeResponse::text(200, text, "application/json"); });
    std::optional<Result<Json>> got;
    std::size_t counted_at_the_page = 0;
    ASSERT_TRUE(dispatcher_.dispatch(c.command, Json::parse(c.args), [&](Result<Json> r) {
      counted_at_the_page = net::AnswerBudget::process().used();
      got = std::move(r);
    }));
    ASSERT_TRUE(testing::eventually([&] { return waiting_for_ui() == 1; }));
    const std::size_t counted_while_waiting = net::AnswerBudget::process().used();
    // (Within a hundredth: a body's first room is the one inside its string.)
    EXPECT_GE(net::AnswerBudget::process().peak(), c.least_peak * text.size() * 99 / 100);
    run_ui_jobs();
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(got->ok()) << got->error().text;
    // The value waited for the UI thread, and was handed to the page,
    // counted.
    EXPECT_GE(counted_while_waiting, net::json_cost(got->value()));
    EXPECT_GE(counted_at_the_page, net::json_cost(got->value()));
    // Handed over, it has gone back whole.
    EXPECT_EQ(net::AnswerBudget::process().used(), 0u);
  }
}

// Bodies held outside the commands' road: a media answer until WebKit has
// its bytes, and the update package until the install lets go of it.
TEST_F(AnswerBudgetHolders, HeldMediaAndPackagesAreCountedWhileHeldAndGivenBack) {
  const std::string medium(3 * 1024 * kKiB, 'm');
  m_.service.on("GET", "/api/dm/messages/image",
                [medium](const FakeRequest&) { return FakeResponse::text(200, medium, "audio/mp4"); });
  m_.service.on("GET", "/package",
                [medium](const FakeRequest&) { return FakeResponse::text(200, medium, "application/octet-stream"); });
  {
    testing::Served s = testing::serve_and_wait(m_.env, MediaRequest{.path = "/m1"});
    ASSERT_EQ(s.answer.status, 200);
    ASSERT_EQ(s.answer.body.size(), medium.size());
    EXPECT_GE(net::AnswerBudget::process().used(), medium.size());
  }
  EXPECT_EQ(net::AnswerBudget::process().used(), 0u);
  {
    const std::string url = m_.service.base_url() + "/package";
    auto download = [&]() -> asio::awaitable<std::optional<Result<net::HeldText>>> {
      co_return co_await updater::download_package(m_.env, url);
    };
    Result<net::HeldText> package = *asio::co_spawn(testing::media_runtime().io(), download, asio::use_future).get();
    ASSERT_TRUE(package.ok()) << package.error().text;
    ASSERT_EQ(package->text.size(), medium.size());
    EXPECT_GE(net::AnswerBudget::process().used(), medium.size());
  }
  EXPECT_EQ(net::AnswerBudget::process().used(), 0u);
}

}  // namespace
}  // namespace ornave

// A fake service, a small task runtime and a CommandEnv pointing at the
// service, plus the proxy variables cleared for the test's duration.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "fake_service/fake_service.h"
#include "lib/command_env.h"
#include "lib/command_table.h"
#include "lib/net/answer_budget.h"
#include "lib/net/service_request.h"
#include "lib/runtime.h"
#include "net/await.h"

namespace ornave::testing {

// Sets or clears environment variables and puts them back afterwards.
class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    for (auto& [k, v] : saved_) {
      if (v) {
        ::setenv(k.c_str(), v->c_str(), 1);
      } else {
        ::unsetenv(k.c_str());
      }
    }
  }
  void set(const std::string& k, const std::optional<std::string>& v) {
    if (!saved_.count(k)) {
      const char* old = std::getenv(k.c_str());
      saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (v) {
      ::setenv(k.c_str(), v->c_str(), 1);
    } else {
      ::unsetenv(k.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// The process's answer budget made small for a test, so that a few answers
// fill it; its size is put back after.
class SmallAnswerBudget {
 public:
  explicit SmallAnswerBudget(std::size_t bytes) : before_(net::AnswerBudget::process().resize(bytes)) {}
  ~SmallAnswerBudget() { net::AnswerBudget::process().resize(before_); }
  SmallAnswerBudget(const SmallAnswerBudget&) = delete;
  SmallAnswerBudget& operator=(const SmallAnswerBudget&) = delete;

 private:
  std::size_t before_;
};

class NetFixture : public ::testing::Test {
 protected:
  NetFixture() {
    for (const char* k :
         {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"}) {
      env_vars.set(k, std::nullopt);
    }
    env.service_base_url = svc.base_url();
    env.ca_file = FakeService::ca_file();
    env.runtime = &runtime;
  }

  std::string url(const std::string& path) const { return svc.base_url() + path; }

  Result<Json> json(net::ServiceRequest r, net::StatusCheck check = net::StatusCheck::Fail4xx5xx) {
    return await_on(runtime.io(), [](CommandEnv& e, net::ServiceRequest req, net::StatusCheck c) -> Task {
      auto client = net::make_client(e);
      co_return co_await net::request_json(client, std::move(req), c);
    }(env, std::move(r), check));
  }

  Result<net::Response, net::HttpError> send(net::Request r) {
    return await_on(runtime.io(),
                    [](CommandEnv& e, net::Request req) -> asio::awaitable<Result<net::Response, net::HttpError>> {
                      auto client = net::make_client(e);
                      co_return co_await client.send(std::move(req));
                    }(env, std::move(r)));
  }

  EnvGuard env_vars;
  FakeService svc;
  TaskRuntime runtime{2, 4};
  CommandEnv env;
};

}  // namespace ornave::testing

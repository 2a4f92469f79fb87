/*
 * Lets a test decide when an answer leaves the service. The hook gives the answer of a held route
 * a future, which the connection waits on before it writes; release makes it ready. Service
 * threads and the test share routes_, so each access takes mu_.
 */
#include "fake_service/answer_holds.h"

namespace ornave::testing {

void AnswerHolds::install(FakeService& svc) {
  svc.set_answer_hook([this](const FakeRequest& r, FakeResponse& answer) { apply(r, answer); });
}

void AnswerHolds::hold(const std::string& method, const std::string& path) {
  std::lock_guard lock(mu_);
  routes_[{method, path}].holding = true;
}

std::size_t AnswerHolds::release(const std::string& method, const std::string& path, bool end) {
  std::lock_guard lock(mu_);
  auto it = routes_.find({method, path});
  if (it == routes_.end()) return 0;
  Route& route = it->second;
  const std::size_t n = route.waiting.size();
  // The waiting connection keeps its own share of the future, so the promises can be dropped once
  // set. Without `end` the route stays held, and the next answer waits anew.
  for (auto& go : route.waiting) go.set_value();
  route.waiting.clear();
  route.released += n;
  if (end) route.holding = false;
  return n;
}

nlohmann::json AnswerHolds::state() const {
  std::lock_guard lock(mu_);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [key, route] : routes_) {
    out.push_back({{"method", key.first},
                   {"path", key.second},
                   {"holding", route.holding},
                   {"waiting", route.waiting.size()},
                   {"released", route.released}});
  }
  return out;
}

void AnswerHolds::apply(const FakeRequest& r, FakeResponse& answer) {
  std::lock_guard lock(mu_);
  auto it = routes_.find({r.method, r.path});
  if (it == routes_.end() || !it->second.holding) return;
  answer.release = it->second.waiting.emplace_back().get_future().share();
}

}  // namespace ornave::testing

// Answers that a test lets go when it is ready for them: a route that is
// held keeps each answer back (its request is received and recorded as
// usual) until the test releases it, so that the test decides what the page
// is doing when the answer lands, without guessing a delay.
//
//   AnswerHolds holds;
//   holds.install(svc);                      // the service's answer hook
//   holds.hold("GET", "/api/dm/block");      // from now on
//   ... the page asks; holds.state() counts it as waiting ...
//   holds.release("GET", "/api/dm/block", /*end=*/true);   // it answers now, and later ones at once
//
// The standalone service serves this as POST /__fake/hold, POST
// /__fake/release and GET /__fake/holds (fake_service_main.cpp).
#pragma once

#include <cstddef>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_service/fake_service.h"

namespace ornave::testing {

class AnswerHolds {
 public:
  // Sets the service's answer hook to this (which must outlive the service's serving).
  void install(FakeService& svc);
  // Answers to `method` `path` wait from now on, each until released.
  void hold(const std::string& method, const std::string& path);
  // Lets every answer to the route that waits now go; with `end`, later
  // answers are not held. Gives how many went.
  std::size_t release(const std::string& method, const std::string& path, bool end);
  // Each route held so far: {"method", "path", "holding", "waiting", "released"}.
  nlohmann::json state() const;

 private:
  void apply(const FakeRequest& r, FakeResponse& answer);

  struct Route {
    bool holding = true;
    std::vector<std::promise<void>> waiting;
    std::size_t released = 0;
  };
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, Route> routes_;
};

}  // namespace ornave::testing

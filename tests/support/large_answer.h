// An answer far larger than any the page asks for, shaped as the service's:
// an organisation's departments, about 15 MiB of objects with a few members
// each (near the 16 MiB answer bound, well within the parse's value bound).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace ornave::testing {

inline nlohmann::json large_department_list() {
  nlohmann::json list = nlohmann::json::array();
  const std::string note(1000, 'n');
  for (int i = 0; list.size() < 15'200; ++i) {
    list.push_back({{"id", "d" + std::to_string(i)}, {"name", "Department " + std::to_string(i)}, {"note", note}});
  }
  return list;
}

}  // namespace ornave::testing

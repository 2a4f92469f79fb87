/*
 * Decides whether an address lies under the own-page origin.
 */
#include "host/page_origin.h"

namespace ornave::host {

bool is_own_page_address(std::string_view uri) {
  if (uri.substr(0, kPageOrigin.size()) != kPageOrigin) return false;
  std::string_view rest = uri.substr(kPageOrigin.size());
  // Without this check a longer host name sharing the prefix would pass.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace ornave::host

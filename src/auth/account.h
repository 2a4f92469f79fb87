// How the session side reads the service's account answers. Pure functions of
// the JSON, so the rules can be tested without a network:
//   active_workspace(me)   the (orgId, wsName) a sign-in resolves with
//   account_profile(me)    the AccountProfile of get_account
//   worker_token(answer)   the worker token, or the error it is refused with
#pragma once

#include <asio/awaitable.hpp>

#include <string>

#include "lib/json.h"
#include "lib/net/http.h"
#include "lib/result.h"

namespace ornave::auth {

struct ActiveWorkspace {
  std::string org_id;
  std::string ws_name;
};

// The narrow reading after a sign-in: `activeWorkspaceId` when it is a string
// (even empty), else the first workspace's string `id`; the name of the first
// workspace whose id matches, else of the first; "ORNAVE" without a name.
ActiveWorkspace active_workspace(const Json& me);

// GET /api/me with the fresh token on the sign-in's own client. No status
// check; the HTTP client's text when it fails or the body is not JSON.
asio::awaitable<Result<ActiveWorkspace>> lookup_active_workspace(net::Client& client, std::string base_url,
                                                                 std::string jwt);

// {activeWorkspaceId, email, name, settings, workspaces, wsName} with every
// workspace normalised to {agentStatus, department, id, locale, name, plan,
// planStatus, role}.
Json account_profile(const Json& me);

// `token` (a string) wins, then `error` (a string), then "worker-token 발급 실패".
Result<Json> worker_token(const Json& answer);

}  // namespace ornave::auth

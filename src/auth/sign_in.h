// The three sign-ins. Each resolves with a LoginResult
// {jwt, orgId, name, email, wsName} or rejects with one text.
//
//   password_login: POST /api/auth/password/login {client:"native", email, password}
//   google_login:   PKCE S256 in the system browser, loopback redirect with the
//                   authorisation code, POST /api/auth/google/desktop
//   apple_login:    availability check, system browser, loopback redirect with
//                   a one-time token, POST /api/auth/apple/desktop/exchange
// then the active workspace from GET /api/me on the same client.
#pragma once

#include <string>

#include "lib/command_table.h"

namespace ornave::auth {

Task password_login(CommandEnv& env, std::string email, std::string password);
Task google_login(CommandEnv& env);
Task apple_login(CommandEnv& env);

// The authorisation address of one attempt (exposed for tests).
std::string authorization_url(std::string_view authorize_endpoint, std::string_view client_id,
                              std::string_view redirect_uri, std::string_view state, std::string_view challenge);

}  // namespace ornave::auth

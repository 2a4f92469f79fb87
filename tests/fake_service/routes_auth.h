// The sign-in and session endpoints of the fake service, with a small
// account book behind them:
//   POST /api/auth/password/login       {email, password, client} -> {jwt, user} | {error}
//   POST /api/auth/google/desktop       {client_id, code, code_verifier, redirect_uri}: checks PKCE
//   GET  /api/auth/apple/start?check=1  {configured}
//   GET  /api/auth/apple/start?mode=desktop&port=P  302 to http://127.0.0.1:P/?ott=…
//   POST /api/auth/apple/desktop/exchange {ott} -> {jwt, user} | {error}
//   GET  /api/me                        the account's answer for its bearer token
//   POST /api/auth/worker-token         {orgId} -> {token: "wt-<orgId>"}
// The playing provider (a fake browser) registers codes with issue_google_code
// and tokens with issue_ott, as the real provider and service would.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_service/fake_service.h"

namespace ornave::testing {

struct FakeAccount {
  std::string email;
  std::string password;
  std::string name;
  std::string jwt;
  nlohmann::json me;  // the /api/me answer for this account's token
};

class AuthBook {
 public:
  // One account: kim@example.com / "pw 1234", two workspaces.
  AuthBook();

  void add(FakeAccount a);
  // The account that browser sign-ins sign in as (the first one by default).
  void set_browser_account(const std::string& email);
  void set_apple_configured(bool on);

  // A code for this PKCE challenge, as the provider would hand it out.
  std::string issue_google_code(const std::string& challenge);
  // A one-time token for the browser account.
  std::string issue_ott();

  std::optional<FakeAccount> by_email(const std::string& email) const;
  std::optional<FakeAccount> by_jwt(const std::string& jwt) const;
  FakeAccount browser_account() const;
  bool apple_configured() const;
  // The challenge a code was issued for, consuming the code.
  std::optional<std::string> take_code(const std::string& code);
  bool take_ott(const std::string& ott);

 private:
  mutable std::mutex mu_;
  std::vector<FakeAccount> accounts_;
  std::string browser_email_;
  bool apple_ = true;
  int serial_ = 0;
  std::map<std::string, std::string> codes_;
  std::map<std::string, bool> otts_;
};

std::shared_ptr<AuthBook> install_auth_routes(FakeService& svc);

}  // namespace ornave::testing

/*
 * Answers the sign-in and session requests of a fake service from an in-memory account book. The
 * book is shared by the route handlers and the caller of install_auth_routes, and its mutex guards
 * each access after construction. A browser sign-in takes two steps: a code or one-time token is
 * issued and stored, then the exchange request spends it and gets the browser account's jwt. The
 * password login hands out the same kind of jwt directly. The session endpoints then find the
 * account by that jwt in the Authorization header.
 */
#include "fake_service/routes_auth.h"

#include <sodium.h>

namespace ornave::testing {
namespace {

using nlohmann::json;

// Gives the PKCE S256 form of a verifier: its SHA-256 digest in URL-safe base64 without padding.
// The 32 digest bytes become 43 characters, and the buffer length macro also counts the
// terminating NUL that the return conversion relies on.
std::string s256(const std::string& verifier) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  char out[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(out, sizeof out, d, sizeof d, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return out;
}

std::string bearer(const FakeRequest& r) {
  auto h = r.header("authorization").value_or("");
  return h.starts_with("Bearer ") ? h.substr(7) : std::string();
}

json user_of(const FakeAccount& a) { return {{"name", a.name}, {"email", a.email}}; }

}  // namespace

AuthBook::AuthBook() {
  FakeAccount kim;
  kim.email = "kim@example.com";
  kim.password = "pw 1234";
  kim.name = "김민지";
  kim.jwt = "jwt-kim";
  // The role for the active workspace ws-2 stands under "active"; its entry in the list has none,
  // while ws-1 carries its own.
  kim.me = {{"user", user_of(kim)},
            {"activeWorkspaceId", "ws-2"},
            {"active", {{"role", "owner"}}},
            {"workspaces",
             {{{"id", "ws-1"}, {"name", "Harbour"}, {"role", "member"}, {"plan", "team"}},
              {{"id", "ws-2"}, {"name", "Lighthouse"}, {"plan", "pro"}, {"locale", "ko"}}}},
            {"settings", {{"autonomous", true}, {"autoApprove", false}}}};
  accounts_.push_back(kim);
  browser_email_ = kim.email;
}

void AuthBook::add(FakeAccount a) {
  std::lock_guard lock(mu_);
  // Emails stay unique: an account with the same email is replaced, and the new one goes to the
  // end of the list.
  std::erase_if(accounts_, [&](const FakeAccount& x) { return x.email == a.email; });
  accounts_.push_back(std::move(a));
}

void AuthBook::set_browser_account(const std::string& email) {
  std::lock_guard lock(mu_);
  browser_email_ = email;
}

void AuthBook::set_apple_configured(bool on) {
  std::lock_guard lock(mu_);
  apple_ = on;
}

std::string AuthBook::issue_google_code(const std::string& challenge) {
  std::lock_guard lock(mu_);
  // A code with characters that must travel escaped and a literal "+".
  std::string code = "4/0A+code/" + std::to_string(++serial_);
  // The serial is shared with the one-time tokens, so the first value issued may be "4/0A+code/1"
  // and the next token "ott-2%2Bx".
  codes_[code] = challenge;
  return code;
}

std::string AuthBook::issue_ott() {
  std::lock_guard lock(mu_);
  // The "%2B" is part of the stored key. The exchange compares the text as it stood in the
  // redirect URL, so "ott-1+x" does not match "ott-1%2Bx".
  std::string ott = "ott-" + std::to_string(++serial_) + "%2Bx";
  otts_[ott] = true;
  return ott;
}

std::optional<FakeAccount> AuthBook::by_email(const std::string& email) const {
  std::lock_guard lock(mu_);
  for (const auto& a : accounts_) {
    if (a.email == email) return a;
  }
  return std::nullopt;
}

std::optional<FakeAccount> AuthBook::by_jwt(const std::string& jwt) const {
  std::lock_guard lock(mu_);
  for (const auto& a : accounts_) {
    if (a.jwt == jwt) return a;
  }
  return std::nullopt;
}

FakeAccount AuthBook::browser_account() const {
  std::lock_guard lock(mu_);
  for (const auto& a : accounts_) {
    if (a.email == browser_email_) return a;
  }
  // Reached when no account has the chosen email. The list is never empty, since the constructor
  // adds one account and add() puts one in for any it removes.
  return accounts_.front();
}

bool AuthBook::apple_configured() const {
  std::lock_guard lock(mu_);
  return apple_;
}

std::optional<std::string> AuthBook::take_code(const std::string& code) {
  std::lock_guard lock(mu_);
  auto it = codes_.find(code);
  if (it == codes_.end()) return std::nullopt;
  std::string c = it->second;
  // Lookup and removal happen under one lock, so a code yields its challenge once.
  codes_.erase(it);
  return c;
}

bool AuthBook::take_ott(const std::string& ott) {
  std::lock_guard lock(mu_);
  return otts_.erase(ott) > 0;
}

std::shared_ptr<AuthBook> install_auth_routes(FakeService& svc) {
  // A negative result means failure; 1 only says that the library was already initialised, so
  // installing routes on several services works.
  if (sodium_init() < 0) std::abort();
  auto book = std::make_shared<AuthBook>();

  svc.on("POST", "/api/auth/password/login", [book](const FakeRequest& r) {
    json body = r.json();
    // The body is not const, so indexing a missing key inserts a null, which then fails
    // is_string().
    if (!body.is_object() || !body["email"].is_string()) return FakeResponse::json(400, {{"error", "bad_request"}});
    auto a = book->by_email(body["email"].get<std::string>());
    if (!a) return FakeResponse::json(404, {{"error", "no_account"}});
    if (body.value("password", "") != a->password) return FakeResponse::json(401, {{"error", "invalid_password"}});
    return FakeResponse::json(200, {{"jwt", a->jwt}, {"user", user_of(*a)}});
  });

  svc.on("POST", "/api/auth/google/desktop", [book](const FakeRequest& r) {
    json body = r.json();
    // The code is spent here, before the verifier is checked: a failed PKCE check cannot be
    // retried with the same code.
    auto challenge = body.is_object() && body["code"].is_string() ? book->take_code(body["code"].get<std::string>())
                                                                  : std::nullopt;
    if (!challenge)
      return FakeResponse::json(400, {{"error", "invalid_grant"}, {"google_error_description", "Bad code."}});
    if (!body["code_verifier"].is_string() || s256(body["code_verifier"].get<std::string>()) != *challenge) {
      return FakeResponse::json(
          400, {{"error", "invalid_grant"}, {"google_error_description", "PKCE verification failed."}});
    }
    // The account is chosen at exchange time, so set_browser_account still takes effect after the
    // code was issued.
    FakeAccount a = book->browser_account();
    return FakeResponse::json(200, {{"jwt", a.jwt}, {"user", user_of(a)}});
  });

  svc.on("GET", "/api/auth/apple/start", [book](const FakeRequest& r) {
    // The presence of "check" decides, whatever its value, and no token is issued on this path.
    if (r.query_value("check")) return FakeResponse::json(200, {{"configured", book->apple_configured()}});
    auto port = r.query_value("port").value_or("0");
    return FakeResponse::redirect(302, "http://127.0.0.1:" + port + "/?ott=" + book->issue_ott());
  });

  svc.on("POST", "/api/auth/apple/desktop/exchange", [book](const FakeRequest& r) {
    json body = r.json();
    // The type test comes first, so only a string reaches take_ott, which consumes the token.
    if (!body.is_object() || !body["ott"].is_string() || !book->take_ott(body["ott"].get<std::string>())) {
      return FakeResponse::json(401, {{"error", "invalid_ott"}});
    }
    FakeAccount a = book->browser_account();
    return FakeResponse::json(200, {{"jwt", a.jwt}, {"user", user_of(a)}});
  });

  svc.on("GET", "/api/me", [book](const FakeRequest& r) {
    auto a = book->by_jwt(bearer(r));
    if (!a) return FakeResponse::json(401, {{"error", "unauthorized"}});
    return FakeResponse::json(200, a->me);
  });

  svc.on("POST", "/api/auth/worker-token", [book](const FakeRequest& r) {
    // The token is checked before the body, so a bad token gives 401 even when orgId is missing
    // too.
    if (!book->by_jwt(bearer(r))) return FakeResponse::json(401, {{"error", "unauthorized"}});
    json body = r.json();
    if (!body.is_object() || !body["orgId"].is_string()) return FakeResponse::json(400, {{"error", "orgId required"}});
    return FakeResponse::json(200, {{"token", "wt-" + body["orgId"].get<std::string>()}});
  });
  return book;
}

}  // namespace ornave::testing

/*
 * Signs the user in by password or through the system browser, and ends each way with the same
 * JSON object for the page. A browser attempt binds a loopback port, gives the listener thread the
 * sending end of a one-shot channel, opens the address and waits on the receiving end. What the
 * redirect carried is then exchanged at the service for a `jwt`. In all three ways that token
 * looks up the active workspace before login_result joins the parts, so a failed lookup fails the
 * sign-in.
 */
#include "auth/sign_in.h"

#include "auth/account.h"
#include "auth/pkce.h"
#include "auth/sign_in_channel.h"
#include "auth/sign_in_listener.h"
#include "config/settings.h"
#include "lib/command_env.h"
#include "lib/net/service_request.h"
#include "lib/open_external.h"
#include "lib/runtime.h"
#include "lib/url/percent.h"
#include "lib/browser_launcher.h"

namespace ornave::auth {
namespace {

// Used for every outcome but Received, so the user also reads it when the listener ended without
// sending (Closed).
constexpr const char* kTimedOut = "로그인 시간이 초과됐습니다.";

// The user's name and address from a sign-in answer's `user` object.
Json login_result(std::string jwt, const Json& answer, ActiveWorkspace ws) {
  // A missing `user`, `name` or `email` gives "" instead of an error, because the token and
  // workspace are already in hand by now.
  const Json* user = object_member(answer, "user");
  std::string name = user ? string_member(*user, "name").value_or("") : "";
  std::string email = user ? string_member(*user, "email").value_or("") : "";
  return Json{{"jwt", std::move(jwt)},
              {"orgId", std::move(ws.org_id)},
              {"name", std::move(name)},
              {"email", std::move(email)},
              {"wsName", std::move(ws.ws_name)}};
}

// Waits for the listener's value without holding a thread.
asio::awaitable<WaitOutcome> wait_for_browser(CommandEnv& env, SignInReceiver rx) {
  co_return co_await wait_sign_in(std::move(rx), env.now, kSignInWait);
}

}  // namespace

// Only the redirect address and the scope are percent-encoded. The client id, state and challenge
// go in as they are, so they must already be fit for a query, and the endpoint must not carry a
// "?" of its own.
std::string authorization_url(std::string_view authorize_endpoint, std::string_view client_id,
                              std::string_view redirect_uri, std::string_view state, std::string_view challenge) {
  std::string u(authorize_endpoint);
  u += "?client_id=";
  u += client_id;
  u += "&redirect_uri=";
  u += url::percent_encode(redirect_uri);
  u += "&response_type=code&scope=";
  u += url::percent_encode("openid email profile");
  u += "&state=";
  u += state;
  // S256 tells the provider that this is a hash. The exchange later sends the verifier, which must
  // hash to the same value.
  u += "&code_challenge=";
  u += challenge;
  // `online` asks for no refresh token, and `select_account` shows the account chooser even when
  // the browser is already signed in to one account.
  u += "&code_challenge_method=S256&access_type=online&prompt=select_account";
  return u;
}

// The strings are taken by value so that the coroutine's frame owns them across its waits. `env`
// is a reference and must outlive the call.
Task password_login(CommandEnv& env, std::string email, std::string password) {
  auto client = net::make_client(env);
  net::ServiceRequest req{
      .method = "POST",
      .url = net::service_url(env.service_base_url, "/api/auth/password/login"),
      .body = Json{{"email", std::move(email)}, {"password", std::move(password)}, {"client", "native"}},
  };
  // StatusCheck::None leaves the verdict to the body: a refusal has to reach the `jwt` test below
  // for its `error` text to be shown.
  auto answer = co_await net::request_json(client, std::move(req), net::StatusCheck::None);
  if (!answer) co_return std::move(answer).error();
  auto jwt = string_member(*answer, "jwt");
  if (!jwt) co_return CommandError{string_member(*answer, "error").value_or("login_failed")};
  // The token is lent here and moved only into the result below, so this order matters.
  auto ws = co_await lookup_active_workspace(client, env.service_base_url, *jwt);
  if (!ws) co_return std::move(ws).error();
  co_return login_result(std::move(*jwt), *answer, std::move(*ws));
}

// The verifier stays in this frame until the exchange and only its challenge goes through the
// browser, which ties the code to this attempt. `state` does the same for the redirect: the
// listener compares it before it takes a code.
Task google_login(CommandEnv& env) {
  const std::string verifier = random_pkce_string(64);
  const std::string challenge = pkce_challenge(verifier);
  auto listener = open_sign_in_listener();
  if (!listener) co_return std::move(listener).error();
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(listener->port());
  const std::string state = random_pkce_string(24);
  auto [tx, rx] = make_sign_in_channel();
  if (auto started = start_code_listener(std::move(*listener), state, std::move(tx), env.now); !started) {
    co_return CommandError{started.error().text};
  }
  const std::string address = authorization_url(settings::kOauthAuthorizeUrl, settings::kOauthClientId, redirect_uri,
                                                state, challenge);
  // The listener is already running, so a redirect that comes at once is met. If the browser does
  // not open, returning drops `rx` before any wait; the listener's 50 ms tick sees that as
  // abandoned and frees the port.
  if (auto opened = open_in_browser(env.launcher, address); !opened) co_return CommandError{opened.error().text};

  WaitOutcome got = co_await wait_for_browser(env, std::move(rx));
  if (got.kind != WaitOutcome::Received) co_return CommandError{kTimedOut};
  // The listener sends "" when the redirect's `state` differs or it has no `code`, as when the
  // user declines. That ends the attempt, while a request with no `state` at all is turned away
  // and the wait goes on.
  if (got.value.empty()) co_return CommandError{"인증 코드를 받지 못했습니다."};

  auto client = net::make_client(env);
  net::ServiceRequest req{
      .method = "POST",
      .url = net::service_url(env.service_base_url, "/api/auth/google/desktop"),
      .body = Json{{"code", std::move(got.value)},
                   {"code_verifier", verifier},
                   {"redirect_uri", redirect_uri},
                   {"client_id", std::string(settings::kOauthClientId)}},
  };
  auto answer = co_await net::request_json(client, std::move(req), net::StatusCheck::None);
  if (!answer) co_return std::move(answer).error();
  auto jwt = string_member(*answer, "jwt");
  if (!jwt) {
    // With `error` "invalid_grant" and a description "Bad Request" the text becomes
    // "invalid_grant: Bad Request"; without a description it is the first part alone.
    std::string text = string_member(*answer, "error").value_or("로그인 실패");
    if (auto desc = string_member(*answer, "google_error_description")) text += ": " + *desc;
    co_return CommandError{std::move(text)};
  }
  auto ws = co_await lookup_active_workspace(client, env.service_base_url, *jwt);
  if (!ws) co_return std::move(ws).error();
  co_return login_result(std::move(*jwt), *answer, std::move(*ws));
}

// Asks the service whether this way is configured before it binds a port or opens the browser, so
// a refusal leaves nothing to undo.
Task apple_login(CommandEnv& env) {
  auto client = net::make_client(env);
  net::ServiceRequest check{.url = net::service_url(env.service_base_url, "/api/auth/apple/start", {{"check", "1"}})};
  auto available = co_await net::request_json(client, std::move(check), net::StatusCheck::None);
  if (!available) co_return std::move(available).error();
  const Json* configured = available->is_object() && available->contains("configured") ? &(*available)["configured"]
                                                                                       : nullptr;
  // Only a JSON true passes. A missing member, null, false or the string "true" all answer
  // apple_not_configured, and get<bool> is reached only for a boolean.
  if (configured == nullptr || !configured->is_boolean() || !configured->get<bool>()) {
    co_return CommandError{"apple_not_configured"};
  }

  auto listener = open_sign_in_listener();
  if (!listener) co_return std::move(listener).error();
  // Read now because the listener is moved into its thread below, while the address still needs
  // the port.
  const unsigned short port = listener->port();
  auto [tx, rx] = make_sign_in_channel();
  // Bounded like the code listener: an unanswered attempt must not keep its
  // port and thread for the life of the program.
  if (auto started = start_token_listener(std::move(*listener), std::move(tx), env.now); !started) {
    co_return CommandError{started.error().text};
  }
  // The port in the query tells the service where to send the browser back.
  const std::string address = env.service_base_url + "/api/auth/apple/start?mode=desktop&port=" + std::to_string(port);
  if (auto opened = open_in_browser(env.launcher, address); !opened) co_return CommandError{opened.error().text};

  WaitOutcome got = co_await wait_for_browser(env, std::move(rx));
  if (got.kind != WaitOutcome::Received) co_return CommandError{kTimedOut};
  if (got.value.empty()) co_return CommandError{"인증 정보를 받지 못했습니다."};

  // The token goes out as the redirect's query held it, since the token listener reads it raw.
  net::ServiceRequest exchange{
      .method = "POST",
      .url = net::service_url(env.service_base_url, "/api/auth/apple/desktop/exchange"),
      .body = Json{{"ott", std::move(got.value)}},
  };
  auto answer = co_await net::request_json(client, std::move(exchange), net::StatusCheck::None);
  if (!answer) co_return std::move(answer).error();
  auto jwt = string_member(*answer, "jwt");
  if (!jwt) co_return CommandError{string_member(*answer, "error").value_or("apple_login_failed")};
  auto ws = co_await lookup_active_workspace(client, env.service_base_url, *jwt);
  if (!ws) co_return std::move(ws).error();
  co_return login_result(std::move(*jwt), *answer, std::move(*ws));
}

}  // namespace ornave::auth

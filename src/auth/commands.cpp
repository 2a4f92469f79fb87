/*
 * Binds the page's sign-in, account and session-secret commands to the command table. The account
 * commands are coroutines that make one request to the service and hand the JSON to the readers in
 * auth/account. The sign-ins return the task of their own module, and the secret commands pass
 * their responder to a shared queue, which answers at once or later.
 */
#include "auth/commands.h"

#include <memory>
#include <utility>

#include "auth/account.h"
#include "auth/session_secret.h"
#include "auth/sign_in.h"
#include "lib/command_env.h"
#include "lib/command_table.h"
#include "lib/net/service_request.h"

namespace ornave {
namespace {

// `a` comes by value so that the coroutine frame keeps the arguments across the await; `env` is a
// reference and must outlive the task.
Task get_account(CommandArgs a, CommandEnv& env) {
  auto client = net::make_client(env);
  net::ServiceRequest req{.url = net::service_url(env.service_base_url, "/api/me"), .jwt = a.str("jwt")};
  auto me = co_await net::request_json(client, std::move(req), net::StatusCheck::None);
  if (!me) co_return std::move(me).error();
  co_return auth::account_profile(*me);
}

Task get_worker_token(CommandArgs a, CommandEnv& env) {
  auto client = net::make_client(env);
  net::ServiceRequest req{
      .method = "POST",
      .url = net::service_url(env.service_base_url, "/api/auth/worker-token"),
      .jwt = a.str("jwt"),
      .body = Json{{"orgId", a.str("orgId")}},
  };
  // With the status unchecked, a refusal with a JSON body still gets here, and worker_token can
  // pass on its `error` text.
  auto answer = co_await net::request_json(client, std::move(req), net::StatusCheck::None);
  if (!answer) co_return std::move(answer).error();
  co_return auth::worker_token(*answer);
}

}  // namespace

void bind_auth_commands(CommandTable& table) {
  table.bind_task("password_login", [](CommandArgs a, CommandEnv& env) -> Task {
    return auth::password_login(env, a.str("email"), a.str("password"));
  });
  table.bind_task("google_login", [](CommandArgs, CommandEnv& env) -> Task { return auth::google_login(env); });
  table.bind_task("apple_login", [](CommandArgs, CommandEnv& env) -> Task { return auth::apple_login(env); });
  table.bind_task("get_account", get_account);
  table.bind_task("get_worker_token", get_worker_token);
  // One queue for the three, so that the page's calls reach the store in the
  // order it made them.
  auto secrets = std::make_shared<auth::SessionSecrets>();
  // Each of the three lambdas copies the shared_ptr, so the queue lives as long as one of the
  // bindings.
  table.bind_later("session_secret_get", [secrets](const CommandArgs&, CommandEnv& env, Responder respond) {
    secrets->get(env.credentials, std::move(respond));
  });
  table.bind_later("session_secret_set", [secrets](const CommandArgs& a, CommandEnv& env, Responder respond) {
    secrets->set(env.credentials, a.str("value"), std::move(respond));
  });
  table.bind_later("session_secret_delete", [secrets](const CommandArgs&, CommandEnv& env, Responder respond) {
    secrets->remove(env.credentials, std::move(respond));
  });
}

}  // namespace ornave

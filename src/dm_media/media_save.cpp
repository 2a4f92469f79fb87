#include "dm_media/media_save.h"

#include <asio/post.hpp>

#include <exception>
#include <optional>
#include <string>

#include "lib/await_once.h"
#include "dm_media/file_name.h"
#include "lib/media_auth.h"
#include "lib/utf8.h"
#include "dm_media/media_fetch.h"
#include "dm_media/media_file.h"
#include "dm_media/media_log.h"
#include "dm_media/media_rules.h"
#include "lib/command_env.h"
#include "lib/runtime.h"
#include "platform/save_dialog.h"

namespace ornave {
namespace {

using DialogAnswer = Result<std::optional<std::string>>;

// The dialog's one answer. A dialog that goes away without answering counts as
// a cancel.
asio::awaitable<DialogAnswer> wait_save_path(CommandEnv& env, std::string proposed) {
  if (env.save_dialog == nullptr) co_return CommandError{"no save dialog"};
  SaveDialog* dialog = env.save_dialog;
  // Named locals rather than temporaries in the co_await expression (GCC 12
  // mishandles some of those in coroutine frames).
  auto ask = [dialog, proposed = std::move(proposed)](std::function<void(DialogAnswer)> done) mutable {
    dialog->ask(std::move(proposed), std::move(done));
  };
  DialogAnswer cancelled(std::optional<std::string>{});
  co_return co_await await_once<DialogAnswer>(std::move(ask), std::move(cancelled));
}

// The write runs on the blocking pool. An outcome of nothing means the task
// itself could not complete.
asio::awaitable<std::optional<Status>> write_on_blocking_pool(CommandEnv& env, std::string path, std::string bytes) {
  auto& pool = env.runtime->blocking();
  auto start = [&pool, path = std::move(path),
                bytes = std::move(bytes)](std::function<void(std::optional<Status>)> done) mutable {
    asio::post(pool, [path = std::move(path), bytes = std::move(bytes), done = std::move(done)] {
      try {
        done(write_media_file(path, bytes));
      } catch (const std::exception&) {
        done(std::nullopt);
      }
    });
  };
  std::optional<Status> not_run;
  co_return co_await await_once<std::optional<Status>>(std::move(start), std::move(not_run));
}

bool is_success(int status) { return status >= 200 && status <= 299; }

}  // namespace

Task dm_media_save(CommandArgs args, CommandEnv& env) {
  MediaAuth::Snapshot creds = env.media_auth ? env.media_auth->snapshot() : MediaAuth::Snapshot{};
  if (creds.jwt.empty() || creds.workspace_id.empty()) co_return fail("no_session");
  std::optional<std::string> id = checked_message_id(args.str("msgId"));
  if (!id) co_return fail("bad_id");

  std::string proposed = clean_file_name(args.str("fileName"));
  DialogAnswer answer = co_await wait_save_path(env, std::move(proposed));
  if (!answer) co_return fail("dialog_failed");
  if (!answer->has_value()) co_return Json(nullptr);
  std::optional<std::string> path = save_target_path(**answer);
  if (!path) co_return fail("bad_path");

  const std::optional<std::string> no_range;
  std::function<bool(int)> read_body = is_success;
  MediaFetch up = co_await fetch_media(env, creds, *id, no_range, std::move(read_body));
  if (!up.head) {
    media_log_line("[dmmedia] save " + *id + " network error: " + up.error.value_or(""));
    co_return fail("network");
  }
  if (!is_success(up.head->status)) {
    media_log_line("[dmmedia] save " + *id + " → " + std::to_string(up.head->status));
    co_return fail("http_" + std::to_string(up.head->status));
  }
  if (up.error) co_return fail("body");

  std::size_t size = up.body.size();
  std::string target = *path;
  std::optional<Status> written = co_await write_on_blocking_pool(env, std::move(target), std::move(up.body));
  if (!written) co_return fail("write_join");
  if (!*written) {
    media_log_line("[dmmedia] save " + *id + " write error: " + written->error().text);
    co_return fail("write");
  }
  std::string text = utf8::lossy(*path);
  media_log_line("[dmmedia] save ok bytes=" + std::to_string(size) + " → " + text);
  co_return Json(text);
}

}  // namespace ornave

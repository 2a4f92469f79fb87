#include "dm_media/media_save.h"

#include <asio/post.hpp>

#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include <exception>
#include <memory>
#include <mutex>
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

// A save's way to its file while the download arrives: pieces gather up to a
// batch and go to the blocking pool to be written, one batch at a time and in
// order; while a batch is being written and the next one is full, the
// download is held back. So a download of any length holds at most about two
// batches, and the user's file is replaced only by finish(), once the whole
// body has arrived. Dropped unfinished, the temporary file goes with it.
class SaveSink : public std::enable_shared_from_this<SaveSink> {
 public:
  static constexpr std::size_t kBatch = 1 << 20;

  SaveSink(asio::thread_pool& pool, std::string target, SaveLimits limits)
      : writes_(asio::make_strand(pool.get_executor())), folder_(folder_of(target)), file_(std::move(target)),
        limits_(std::move(limits)) {}

  static std::filesystem::path folder_of(const std::string& target) {
    std::filesystem::path folder = std::filesystem::path(target).parent_path();
    return folder.empty() ? "." : folder;
  }

  // Whether `length` more bytes still leave the disk its margin. A disk that
  // cannot tell its room is not held against the save.
  bool room_for(std::uint64_t length) const {
    std::optional<std::uint64_t> free = limits_.free_space(folder_);
    return !free || (*free >= limits_.disk_margin && *free - limits_.disk_margin >= length);
  }

  // From the transfer, one piece at a time.
  net::Pace offer(std::string_view piece, const net::Resume& resume) {
    std::string batch;
    {
      std::unique_lock lock(m_);
      if (error_) return net::Pace::Stop;
      if (!gathering_.empty() && gathering_.size() + piece.size() > kBatch) {
        if (writing_) {
          held_ = resume;
          lock.unlock();
          if (limits_.holding) limits_.holding();
          return net::Pace::Hold;
        }
        writing_ = true;
        batch.swap(gathering_);
      }
      gathering_.append(piece);
      bytes_ += piece.size();
    }
    if (!batch.empty()) write(std::move(batch));
    return net::Pace::Take;
  }

  // Once a download has failed: the batches before it written (or failed)
  // and the temporary file removed. A failed save answers only after this,
  // so no write of it is still going on, and nothing of it left behind, once
  // the page has its answer.
  asio::awaitable<void> drop() {
    {
      std::lock_guard lock(m_);
      if (!error_) error_ = "dropped";
    }
    auto start = [self = shared_from_this()](std::function<void(bool)> done) {
      asio::post(self->writes_, [self, done = std::move(done)] {
        self->file_.discard();
        done(true);
      });
      if (self->limits_.settling) self->limits_.settling();
    };
    co_await await_once<bool>(std::move(start), false);
  }

  // The first write's failure, once the download is over.
  std::optional<std::string> write_error() {
    std::lock_guard lock(m_);
    return error_;
  }
  std::size_t bytes() {
    std::lock_guard lock(m_);
    return bytes_;
  }
  // Whether the save stopped because the disk was nearly full.
  bool out_of_room() {
    std::lock_guard lock(m_);
    return out_of_room_;
  }

  // Once the download is over: the rest written and the file put in place,
  // after every batch before it. Nothing: the task could not complete.
  asio::awaitable<std::optional<Status>> finish() {
    auto start = [self = shared_from_this()](std::function<void(std::optional<Status>)> done) {
      asio::post(self->writes_, [self, done = std::move(done)] {
        try {
          std::string rest;
          std::optional<std::string> failed;
          {
            std::lock_guard lock(self->m_);
            rest.swap(self->gathering_);
            failed = self->error_;
          }
          Status written = failed ? Status(fail(*failed)) : self->write_down(rest);
          if (written) written = self->file_.commit();
          if (!written) self->file_.discard();
          done(written);
        } catch (const std::exception&) {
          self->file_.discard();
          done(std::nullopt);
        }
      });
    };
    std::optional<Status> not_run;
    co_return co_await await_once<std::optional<Status>>(std::move(start), std::move(not_run));
  }

 private:
  void write(std::string batch) {
    asio::post(writes_, [self = shared_from_this(), batch = std::move(batch)] {
      std::optional<std::string> failure;
      try {
        if (Status s = self->write_down(batch); !s) failure = s.error().text;
      } catch (const std::exception& e) {
        failure = e.what();
      }
      net::Resume resume;
      {
        std::lock_guard lock(self->m_);
        self->writing_ = false;
        if (failure && !self->error_) self->error_ = std::move(failure);
        resume = std::move(self->held_);
        self->held_ = nullptr;
      }
      if (resume) resume();
    });
  }

  // On `writes_`: the disk keeps its margin, or nothing more is written.
  Status write_down(std::string_view bytes) {
    if (!room_for(bytes.size())) {
      std::lock_guard lock(m_);
      out_of_room_ = true;
      return fail("the disk is nearly full");
    }
    return file_.append(bytes);
  }

  asio::strand<asio::thread_pool::executor_type> writes_;
  const std::filesystem::path folder_;
  PartFile file_;  // only ever touched on `writes_`
  // A copy: the call that gave them may end (its answer reached the page)
  // while the sink still works for it.
  const SaveLimits limits_;
  std::mutex m_;
  std::string gathering_;
  std::size_t bytes_ = 0;
  bool writing_ = false;
  bool out_of_room_ = false;
  net::Resume held_;
  std::optional<std::string> error_;
};

bool is_success(int status) { return status >= 200 && status <= 299; }

}  // namespace

std::optional<std::uint64_t> disk_free_space(const std::filesystem::path& folder) {
  std::error_code ec;
  const std::filesystem::space_info space = std::filesystem::space(folder, ec);
  if (ec) return std::nullopt;
  return space.available;
}

Task dm_media_save(CommandArgs args, CommandEnv& env) {
  return dm_media_save_within(std::move(args), env, SaveLimits{});
}

Task dm_media_save_within(CommandArgs args, CommandEnv& env, SaveLimits limits) {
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
  auto sink = std::make_shared<SaveSink>(env.runtime->blocking(), *path, limits);
  // An announced length past the bound or the disk's room is refused before
  // a byte is written.
  bool too_long = false;
  std::function<bool(const net::Response&)> on_head = [&](const net::Response& head) {
    if (!is_success(head.status)) return false;
    const std::optional<std::size_t> length = announced_length(head);
    too_long = length && (*length > limits.max_bytes || !sink->room_for(*length));
    return !too_long;
  };
  std::function<net::Pace(std::string_view, const net::Resume&)> on_data =
      [sink](std::string_view piece, const net::Resume& resume) { return sink->offer(piece, resume); };
  MediaFetch up = co_await fetch_media_paced(env, creds, *id, no_range, std::move(on_head), std::move(on_data),
                                             static_cast<std::size_t>(limits.max_bytes));
  std::optional<std::string> failed;
  if (!up.head) {
    media_log_line("[dmmedia] save " + *id + " network error: " + up.error.value_or(""));
    failed = "network";
  } else if (!is_success(up.head->status)) {
    media_log_line("[dmmedia] save " + *id + " → " + std::to_string(up.head->status));
    failed = "http_" + std::to_string(up.head->status);
  } else if (too_long || sink->out_of_room() || (up.error && !sink->write_error())) {
    // (A write that failed stopped the download itself: that is told below.)
    failed = "body";
  }
  if (failed) {
    co_await sink->drop();
    co_return fail(*failed);
  }

  std::optional<Status> written = co_await sink->finish();
  if (!written) co_return fail("write_join");
  if (sink->out_of_room()) co_return fail("body");
  if (std::optional<std::string> failure = sink->write_error(); failure || !*written) {
    media_log_line("[dmmedia] save " + *id + " write error: " + (failure ? *failure : written->error().text));
    co_return fail("write");
  }
  const std::size_t size = sink->bytes();
  std::string text = utf8::lossy(*path);
  media_log_line("[dmmedia] save ok bytes=" + std::to_string(size) + " → " + text);
  co_return Json(text);
}

}  // namespace ornave

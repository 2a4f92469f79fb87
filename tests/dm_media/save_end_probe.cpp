// A process that ends as the client does, with a save under way: it takes
// over the process's end as the client's start-up does, starts a save whose
// download stalls once its first batch is on the disk, and runs the main
// loop until the parent ends it: the line "close" on standard input (or its
// end) is the window's close (the loop returns and the process ends as the
// client's does after its window), SIGTERM, SIGINT and SIGHUP are the signals
// themselves, and "save <target>" starts one more save, which stalls too.
//
//   save_end_probe <config folder> <target>   a save under way
//   save_end_probe <config folder> start      only the start, then the end
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <glib.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "dm_media/media_save.h"
#include "fake_service/fake_service.h"
#include "host/process_end.h"
#include "lib/command_env.h"
#include "lib/media_auth.h"
#include "lib/runtime.h"
#include "platform/save_dialog.h"

namespace {

using namespace ornave;

class ChosenPath : public SaveDialog {
 public:
  explicit ChosenPath(std::string path) : path_(std::move(path)) {}
  void ask(std::string, std::function<void(Result<std::optional<std::string>>)> done) override {
    std::thread([done = std::move(done), path = path_] { done(std::optional<std::string>(path)); }).detach();
  }

 private:
  std::string path_;
};

asio::awaitable<void> save(CommandEnv& env) {
  CommandArgs a;
  a.put("msgId", "m1");
  a.put("fileName", "x.m4a");
  co_await dm_media_save(std::move(a), env);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  host::take_over_process_end(argv[1]);
  if (std::strcmp(argv[2], "start") == 0) host::end_process(0);

  testing::FakeService service;
  testing::FakeResponse stalled = testing::FakeResponse::text(200, std::string(std::size_t{3} << 20, 's'), "audio/mp4");
  stalled.fault = testing::FakeResponse::Fault::StallMidBody;
  service.on("GET", "/api/dm/messages/image", [stalled](const testing::FakeRequest&) { return stalled; });
  TaskRuntime runtime(2, 2);
  MediaAuth auth;
  auth.replace("tok", "ws1");
  // One environment and dialog per save, kept until the process ends.
  std::vector<std::unique_ptr<ChosenPath>> dialogs;
  std::vector<std::unique_ptr<CommandEnv>> envs;
  auto start_save = [&](std::string target) {
    dialogs.push_back(std::make_unique<ChosenPath>(std::move(target)));
    auto env = std::make_unique<CommandEnv>();
    env->service_base_url = service.base_url();
    env->ca_file = testing::FakeService::ca_file();
    env->runtime = &runtime;
    env->media_auth = &auth;
    env->save_dialog = dialogs.back().get();
    asio::co_spawn(runtime.io(), save(*env), asio::detached);
    envs.push_back(std::move(env));
  };
  start_save(argv[2]);

  struct Input {
    GMainLoop* loop;
    std::function<void(std::string)> save;
  } input{g_main_loop_new(nullptr, FALSE), start_save};
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(
      in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP),
      +[](GIOChannel* channel, GIOCondition, gpointer data) -> gboolean {
        auto* said = static_cast<Input*>(data);
        gchar* line = nullptr;
        gsize length = 0;
        if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) == G_IO_STATUS_NORMAL) {
          std::string_view text(line, length);
          if (text.ends_with('\n')) text.remove_suffix(1);
          if (text.starts_with("save ")) {
            said->save(std::string(text.substr(5)));
            g_free(line);
            return G_SOURCE_CONTINUE;
          }
        }
        g_free(line);
        g_main_loop_quit(said->loop);
        return G_SOURCE_REMOVE;
      },
      &input);
  g_main_loop_run(input.loop);
  host::end_process(0);
}

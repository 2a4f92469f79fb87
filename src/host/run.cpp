#include "host/run.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>

#include "config/security_policy.h"
#include "config/settings.h"
#include "lib/media_auth.h"
#include "dm_media/media_listener.h"
#include "dm_media/media_scheme.h"
#include "host/gtk_host_handle.h"
#include "host/gtk_save_dialog.h"
#include "host/host_app.h"
#include "host/process_end.h"
#include "host/startup.h"
#include "host/ui_thread.h"
#include "host/all_commands.h"
#include "lib/command_env.h"
#include "lib/command_table.h"
#include "lib/dispatcher.h"
#include "lib/log.h"
#include "lib/net/answer_budget.h"
#include "lib/runtime.h"
#include "platform/browser_launcher.h"
#include "platform/config_dir.h"
#include "platform/credential_store.h"
#include "lib/rec_state.h"

namespace ornave::host {
namespace {

// Test builds only: what the real-window tests and the benchmarks switch on.
// Release builds read neither the command line nor these variables.
HostOptions test_options(int argc, char** argv) {
  HostOptions o;
  if constexpr (!settings::kTestHooks) return o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a(argv[i]);
    if (a == "--automation") o.automation = true, o.unique = false;
    if (a == "--automation=unique") o.automation = true;
  }
  auto env = [](const char* name) -> std::string_view {
    const char* v = std::getenv(name);
    return v ? v : "";
  };
  o.start_hidden = env("ORNAVE_TEST_START_HIDDEN") == "1";
  // Real-window tests that run the client without a driver read its log.
  if (env("ORNAVE_TEST_LOG") == "1")
    set_log_sink([](LogLevel, std::string_view target, std::string_view line) {
      std::fprintf(stderr, "ORNAVE_LOG %.*s: %.*s\n", static_cast<int>(target.size()), target.data(),
                   static_cast<int>(line.size()), line.data());
      std::fflush(stderr);
    });
  if (std::string_view w = env("ORNAVE_TEST_RECOVERY_WINDOW_S"); !w.empty())
    o.recovery_window = std::chrono::seconds(std::atoi(std::string(w).c_str()));
  o.bench_marks = env("ORNAVE_BENCH_MARKS") == "1";
  if (std::string_view cert = env("ORNAVE_TEST_TLS_CERT"); !cert.empty()) o.trusted_test_certs.emplace_back(cert);
  if (std::string_view path = env("ORNAVE_BENCH_SCRIPT"); !path.empty()) {
    std::ifstream in(std::string(path), std::ios::binary | std::ios::ate);
    if (in) {
      o.bench_script.resize(static_cast<std::size_t>(in.tellg()));
      in.seekg(0);
      in.read(o.bench_script.data(), static_cast<std::streamsize>(o.bench_script.size()));
    }
  }
  return o;
}

void fill_endpoints(CommandEnv& env) {
  env.service_base_url = std::string(settings::kServiceBaseUrl);
  env.ca_file = std::string(settings::kTestCaFile);
  if constexpr (settings::kTestHooks) {
    if (const char* url = std::getenv("ORNAVE_TEST_SERVICE_URL")) env.service_base_url = url;
    if (const char* ca = std::getenv("ORNAVE_TEST_CA_FILE")) env.ca_file = ca;
    // The page checks for updates at load: real-window tests point it at
    // loopback so that they never reach the published manifest.
    if (const char* m = std::getenv("ORNAVE_TEST_UPDATE_MANIFEST_URL")) env.update_manifest_url = m;
    // Test builds have no update key of their own; tests make one.
    if (const char* k = std::getenv("ORNAVE_TEST_UPDATE_PUBLIC_KEY")) env.update_public_key = k;
    // A small answer budget, so that a few answers fill it.
    if (const char* b = std::getenv("ORNAVE_TEST_ANSWER_BUDGET_BYTES")) {
      net::AnswerBudget::process().resize(std::strtoull(b, nullptr, 10));
    }
  }
}

// A launch while another instance runs only asks that one to come forward. It
// must manage that without a display and without opening a port, so the bus
// is asked before anything else is set up; the application's own
// registration later still settles a race between two first launches.
bool handed_over(const std::string& identifier) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", identifier.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (r) {
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
  }
  if (owned) {
    // A launcher never takes the name: it sends "activate" to the owner and
    // waits until the message has left.
    GApplication* launcher = g_application_new(identifier.c_str(), G_APPLICATION_IS_LAUNCHER);
    g_application_run(launcher, 0, nullptr);
    g_object_unref(launcher);
  }
  g_object_unref(bus);
  return owned;
}

HostOptions g_options;
void (*g_bind_extra)(CommandTable&) = nullptr;

}  // namespace

int run() {
  const StartupFault fault = injected_fault();
  HostBuilder b;
  b.options = g_options;
  // 1. The single-instance guard, keyed by the identifier; its callback is
  //    HostApp::on_second_instance (the guard's "activate" in the running one).
  b.identifier = std::string(settings::kAppIdentifier);
  if (b.options.unique && handed_over(b.identifier)) {
    std::fflush(nullptr);
    _exit(0);
  }
  // The one instance: from here on no temporary file outlives the process,
  // and a crashed run's are removed now.
  if (Result<std::filesystem::path> config = platform::app_config_dir()) take_over_process_end(*config);
  // 2. The set-up hook: nothing to do.
  b.setup = [] { return true; };
  // 3., 4. The managed states.
  std::unique_ptr<RecState> rec_state = new_rec_state();
  auto media_auth = std::make_unique<MediaAuth>();

  // The platform layer's facilities.
  CommandEnv env;
  fill_endpoints(env);
  std::unique_ptr<CredentialStore> credentials = make_secret_service_store();
  env.credentials = credentials.get();
  std::unique_ptr<BrowserLauncher> launcher = make_desktop_browser_launcher();
  env.launcher = launcher.get();
  env.rec_state = rec_state.get();
  env.media_auth = media_auth.get();
  TaskRuntime runtime;
  hand_over_on_ui_turns(runtime);
  env.runtime = &runtime;

  // 5. The "dmmedia" scheme; its handler may answer later, from any thread.
  //    (A media route that needs more of the page adds its origin to
  //    b.media_sources, which media-src then admits, and names values for
  //    the page in b.host_values, which bridge.ts reads with hostValue().)
  // Test builds: the page's own requests go to the fake service and worker
  // too (the page's origins are otherwise build settings).
  if constexpr (settings::kTestHooks) {
    if (std::getenv("ORNAVE_TEST_SERVICE_URL")) b.host_values.emplace_back("testServiceOrigin", env.service_base_url);
    if (const char* w = std::getenv("ORNAVE_TEST_WORKER_URL")) b.host_values.emplace_back("testWorkerOrigin", w);
  }
  b.media_handler = [&env](MediaRequest request, std::function<void(MediaAnswer)> done) {
    serve_media_request(env, std::move(request), std::move(done));
  };
  // WebKitGTK's media player cannot read the "dmmedia" scheme, so the same
  // media answers are also served on loopback (see the README's platform
  // note); only the top frame learns the address, and media-src admits it.
  std::unique_ptr<MediaListener> media_listener = MediaListener::start(runtime.io(), b.media_handler, env.net_limits);
  if (media_listener) {
    b.media_sources.push_back(media_listener->origin());
    b.host_values.emplace_back("mediaBase", media_listener->base_url());
  }
  // 6. The save-dialog facility (used by dm_media_save, never by the page).
  HostApp* app_ref = nullptr;
  GtkSaveDialog save_dialog([&app_ref] { return app_ref ? app_ref->main_window() : nullptr; });
  env.save_dialog = &save_dialog;
  // 7. The command handler.
  CommandTable table;
  bind_all_commands(table);
  if (g_bind_extra) g_bind_extra(table);
  Dispatcher dispatcher(table, env, runtime, [](std::function<void()> f) { post_to_ui(std::move(f)); });
  b.dispatcher = &dispatcher;
  // 8. One window-event listener that does nothing.
  b.window_listener = [](GdkEvent*) {};

  // 9. The application context, on its own thread with an 8 MiB stack.
  AppContext context = build_context_on_thread(embedded_assets(), fault);
  // Test builds that point the commands at a fake service let the page's
  // frames go there too.
  if (settings::kTestHooks && env.service_base_url != settings::kServiceBaseUrl)
    context.security = make_security_policy(env.service_base_url);

  // 10. The host application. Without a display there is nothing to build.
  if (fault == StartupFault::HostBuild) startup_failure("the application could not be run: injected fault");
  if (!gtk_init_check(nullptr, nullptr)) startup_failure("the application could not be run: cannot open the display");
  GtkHostHandle host_handle(b.identifier, std::string(context.settings.version));
  env.host = &host_handle;
  HostApp app(std::move(b), std::move(context));
  app_ref = &app;
  host_handle.attach(app.application());

  // 11. The event loop; the process ends from here (host/process_end.h).
  end_process(app.run());
}

int native_main() { return run(); }

int process_entry(int argc, char** argv, void (*bind_extra)(CommandTable&)) {
  g_options = test_options(argc, argv);
  g_bind_extra = bind_extra;
  return native_main();
}

}  // namespace ornave::host

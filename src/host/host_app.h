// The GTK host application: the single-instance guard (GtkApplication keyed by
// the identifier), the web context with the own-page and `dmmedia` schemes,
// the window "main" with its web view and the page bridge.
//
//   HostBuilder b;            // filled by `run`, in its order
//   HostApp app(std::move(b), std::move(context));
//   int code = app.run();     // 0 on close and for a second launch
//
// Threads: everything here runs on the GTK main thread; answers coming from
// other threads are posted back with post_to_ui().
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "dm_media/media_scheme.h"
#include "host/bridge_router.h"
#include "host/page_recovery.h"
#include "host/page_script.h"
#include "lib/dispatcher.h"

namespace ornave::host {

struct HostOptions {
  bool automation = false;    // test builds: driven by WebKitWebDriver
  bool unique = true;         // false lets a driven instance run beside another
  bool start_hidden = false;  // test builds: the window starts unmapped
  bool bench_marks = false;   // test builds: print start-up marks to stderr
  std::string bench_script;   // test builds: extra top-frame script (benchmarks)
  // test builds: server certificates (PEM files) the web view accepts for
  // 127.0.0.1, so that the page reaches a fake service and worker
  std::vector<std::string> trusted_test_certs;
  // test builds: how close two ends of the web process must be to show the
  // error page (a real-window test waits for the page between two ends)
  std::chrono::seconds recovery_window = PageRecovery::kWindow;
};

// What `run` registers before the host application exists, in its order.
struct HostBuilder {
  std::string identifier;                                                             // the single-instance guard's key
  std::function<bool()> setup = [] { return true; };                                  // the set-up hook: nothing to do
  std::function<void(MediaRequest, std::function<void(MediaAnswer)>)> media_handler;  // "dmmedia"
  Dispatcher* dispatcher = nullptr;                                                   // the command handler
  std::function<void(GdkEvent*)> window_listener;  // every window event; does nothing
  HostOptions options;
  // Extra media-src sources and named host values for the page (the media
  // helper adds its loopback origin and media base address here).
  std::vector<std::string> media_sources;
  HostValues host_values;
};

class HostApp final : public WindowControl {
 public:
  HostApp(HostBuilder builder, AppContext context);
  ~HostApp() override;
  HostApp(const HostApp&) = delete;
  HostApp& operator=(const HostApp&) = delete;

  // Registers the guard; a second launch hands over and returns 0 here. A
  // guard that cannot be registered is a start-up failure.
  int run();

  GtkWindow* main_window() const { return window_; }
  GApplication* application() const { return G_APPLICATION(app_); }

  // WindowControl
  void set_title(const std::string& title) override;
  void show() override;
  void unminimize() override;
  void set_focus() override;
  std::string title() const override;
  bool is_visible() const override;
  bool is_minimized() const override;
  bool is_focused() const override;
  bool is_resizable() const override;
  std::pair<int, int> inner_size() const override;

 private:
  static void on_startup(GApplication*, gpointer self);
  static void on_activate(GApplication*, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);
  static void on_page_request(WebKitURISchemeRequest*, gpointer self);
  static void on_media_request(WebKitURISchemeRequest*, gpointer self);
  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
  static void on_mark_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static gboolean on_window_event(GtkWidget*, GdkEvent*, gpointer self);
  static void on_download_started(WebKitWebContext*, WebKitDownload*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer self);

  void create_web_context();
  void create_main_window();
  void on_second_instance();

  HostBuilder b_;
  AppContext ctx_;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  bool window_created_ = false;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<BridgeRouter> router_;
  std::string token_;
  PageRecovery recovery_;
};

}  // namespace ornave::host

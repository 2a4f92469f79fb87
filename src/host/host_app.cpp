#include "host/host_app.h"

#include <libsoup/soup.h>

#include <cstdio>
#include <filesystem>
#include <utility>

#include "config/settings.h"
#include "host/bench_marks.h"
#include "host/gpu_probe.h"
#include "host/page_answer.h"
#include "host/page_origin.h"
#include "host/startup.h"
#include "host/ui_thread.h"
#include "host/view_text.h"
#include "lib/command_args.h"
#include "lib/log.h"
#include "lib/net/answer_budget.h"

namespace ornave::host {
namespace {

std::string user_dir(const char* base, std::string_view identifier) {
  return (std::filesystem::path(base) / std::string(identifier)).string();
}

// The bytes of a scheme answer, with their share of the answer budget: both
// go when WebKit lets go of the bytes.
struct OwnedBody {
  std::string bytes;
  std::shared_ptr<void> share;
};

// Finishes a scheme request on the UI thread with status, headers and bytes.
void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    const std::vector<std::pair<std::string, std::string>>& headers, std::string body,
                    std::shared_ptr<void> share = nullptr) {
  auto* owned = new OwnedBody{std::move(body), std::move(share)};
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->bytes.data(), owned->bytes.size(), [](gpointer p) { delete static_cast<OwnedBody*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream,
                                                                     static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(response, view_text(content_type).c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers)
    soup_message_headers_append(h, view_text(name).c_str(), view_text(value).c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);  // takes h
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The request target's path exactly as written (still percent-encoded).
std::string raw_path(const char* uri) {
  std::string_view u(uri ? uri : "");
  auto scheme_end = u.find("://");
  if (scheme_end == std::string_view::npos) return "/";
  auto path_start = u.find('/', scheme_end + 3);
  if (path_start == std::string_view::npos) return "/";
  auto path_end = u.find_first_of("?#", path_start);
  return std::string(u.substr(path_start, path_end == std::string_view::npos ? u.npos : path_end - path_start));
}

std::optional<std::string> header(SoupMessageHeaders* h, const char* name) {
  if (!h) return std::nullopt;
  const char* v = soup_message_headers_get_one(h, name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// The web view's reply object, held until the call is settled.
//
// The answer goes back as its JSON text, marked, through the reply's failure
// text; the page's bridge script tells the two apart by the mark and parses
// the text. No script value is made for it here: WebKit copies a reply value
// for the page under its tables of strings, and with long answers settled
// after the messages had paused (WebKit's script machine for them is
// replaced then), the copy of one answer read a string freed before it, an
// invalid read in WebKit's string table (in an optimised build, a crash in
// WebKit's allocator: "Large heap did not find object"). A failure's text
// goes the same way, without the mark. Either goes as view_text: WebKit made
// no string of a failure's text that was not UTF-8 and resolved the page's
// promise with nothing, which the page took for an answer.
//
// It is a WebKit object of the UI thread, so it is released there even when
// the last copy of a responder goes away on a task thread. Settling lets go
// of it at once, so a settled reply holds nothing of WebKit's and a copy
// cannot answer twice.

// What an answer's text starts with; no failure's text does.
constexpr char kAnswerMark[] = "\x01";

class PendingReply {
 public:
  explicit PendingReply(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}
  PendingReply(const PendingReply& o) : reply_(o.reply_ ? webkit_script_message_reply_ref(o.reply_) : nullptr) {}
  PendingReply(PendingReply&& o) noexcept : reply_(std::exchange(o.reply_, nullptr)) {}
  PendingReply& operator=(const PendingReply&) = delete;
  PendingReply& operator=(PendingReply&&) = delete;
  ~PendingReply() {
    if (!reply_) return;
    if (g_main_context_is_owner(g_main_context_default())) {
      webkit_script_message_reply_unref(reply_);
    } else {
      post_to_ui([reply = reply_] { webkit_script_message_reply_unref(reply); });
    }
  }

  // On the UI thread.
  void settle(const Result<Json>& r) {
    if (!reply_) return;
    // An answer's text and the copy WebKit makes of it count beside the
    // value's own share while the reply hands them over, and no longer:
    // once the call returns, what WebKit holds is on its way to the page's
    // process, and nothing tells when it has gone (the page's own copy is
    // that process's memory, not this one's).
    net::BodyShare share;
    std::string text;
    if (r) {
      text = kAnswerMark + to_compact(r.value());
      net::AnswerBudget::process().hold(share, 2 * text.size());
    } else {
      text = r.error().text;
      // (A failure never reads as an answer.)
      if (text.starts_with(kAnswerMark)) text.replace(0, 1, "\uFFFD");
    }
    webkit_script_message_reply_return_error_message(reply_, view_text(std::move(text)).c_str());
    webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
  }

 private:
  WebKitScriptMessageReply* reply_;
};

}  // namespace

HostApp::HostApp(HostBuilder builder, AppContext context)
    : b_(std::move(builder)), ctx_(std::move(context)),
      recovery_([] { return std::chrono::steady_clock::now(); }, b_.options.recovery_window) {
  for (std::string& s : b_.media_sources) ctx_.security.add_media_source(std::move(s));
  token_ = new_bridge_token();
  router_ = std::make_unique<BridgeRouter>(*b_.dispatcher, ctx_.capabilities, std::string(ctx_.settings.version), *this,
                                           token_);
  GApplicationFlags flags = b_.options.unique ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
  app_ = gtk_application_new(b_.identifier.c_str(), flags);
  g_signal_connect(app_, "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
}

HostApp::~HostApp() {
  if (web_context_) g_object_unref(web_context_);
  g_object_unref(app_);
}

int HostApp::run() {
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
    std::string line = std::string("the application could not be run: ") + (error ? error->message : "unknown error");
    g_clear_error(&error);
    startup_failure(line);
  }
  // No argv: GLib parses nothing, and a second launch forwards only "activate".
  return g_application_run(G_APPLICATION(app_), 0, nullptr);
}

void HostApp::on_startup(GApplication*, gpointer self) {
  auto* h = static_cast<HostApp*>(self);
  if (!h->b_.setup()) startup_failure("the application's set-up failed");
  h->create_web_context();
}

void HostApp::on_activate(GApplication*, gpointer self) {
  auto* h = static_cast<HostApp*>(self);
  // Only the first activation creates the window; a later one (a second
  // launch) finds it, or, while the program is shutting down, finds none.
  if (h->window_created_) {
    h->on_second_instance();
    return;
  }
  h->window_created_ = true;
  h->create_main_window();
}

// A second launch: show, un-minimise, focus, as three separate requests. The
// hand-over carries no arguments and no folder (GLib parses no argv here).
void HostApp::on_second_instance() {
  if (!window_) return;
  show();
  unminimize();
  set_focus();
}

void HostApp::create_web_context() {
  const std::string id(ctx_.settings.identifier);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", user_dir(g_get_user_data_dir(), id).c_str(), "base-cache-directory",
      user_dir(g_get_user_cache_dir(), id).c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, "dmmedia");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "dmmedia");
  webkit_web_context_register_uri_scheme(web_context_, std::string(kPageScheme).c_str(), on_page_request, this,
                                         nullptr);
  webkit_web_context_register_uri_scheme(web_context_, "dmmedia", on_media_request, this, nullptr);

  // Desktop notifications: granted to the own page from the start (the page
  // asks once at start-up), to nothing else.
  g_signal_connect(web_context_, "initialize-notification-permissions",
                   G_CALLBACK(+[](WebKitWebContext* context, gpointer) {
                     WebKitSecurityOrigin* own = webkit_security_origin_new_for_uri(page_address("").c_str());
                     GList* allowed = g_list_append(nullptr, own);
                     webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
                     g_list_free(allowed);
                     webkit_security_origin_unref(own);
                   }),
                   nullptr);

  for (const std::string& pem : b_.options.trusted_test_certs) {
    if (GTlsCertificate* cert = g_tls_certificate_new_from_file(pem.c_str(), nullptr)) {
      webkit_web_context_allow_tls_certificate_for_host(web_context_, cert, "127.0.0.1");
      g_object_unref(cert);
    }
  }

  // The window starts no download of its own (an attachment is saved by
  // dm_media_save through its own dialog), so every download is the page's
  // or a framed page's: a frame's attachment, an <a download>. WebKit would
  // write those to the download folder without asking, over a file of the
  // same name or removing it, so each is cancelled as it starts, and its
  // destination is never decided, so nothing is written even before the
  // cancel has reached the network process.
  g_signal_connect(web_context_, "download-started", G_CALLBACK(on_download_started), this);

  if (b_.options.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

void HostApp::create_main_window() {
  const WindowSettings& ws = ctx_.window;
  window_ = GTK_WINDOW(gtk_application_window_new(app_));
  gtk_window_set_title(window_, view_text(std::string(ws.title)).c_str());
  gtk_window_set_default_size(window_, ws.width, ws.height);
  // GTK keeps a window that cannot be resized out of the maximised state and
  // the window manager offers no maximise button for it.
  gtk_window_set_resizable(window_, ws.resizable ? TRUE : FALSE);
  gtk_window_set_deletable(window_, ws.closable ? TRUE : FALSE);
  gtk_window_set_decorated(window_, ws.decorations ? TRUE : FALSE);
  gtk_window_set_accept_focus(window_, ws.focus ? TRUE : FALSE);
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(ctx_.icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, WindowIcon::kSize,
                                             WindowIcon::kSize, WindowIcon::kSize * 4, nullptr, nullptr);
  gtk_window_set_icon(window_, icon);
  g_object_unref(icon);
  g_signal_connect(window_, "event", G_CALLBACK(on_window_event), this);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, std::string(kBridgeChannel).c_str(),
                                                                         nullptr);
  g_signal_connect(content, ("script-message-with-reply-received::" + std::string(kBridgeChannel)).c_str(),
                   G_CALLBACK(on_bridge_message), this);
  // Injected into pages of the own-page origin only: should the top frame
  // ever show another origin, it gets no token.
  const std::string allow = std::string(kPageOrigin) + "/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  auto add_script_to = [&](WebKitUserContentInjectedFrames frames, const gchar* const* allowed,
                           const std::string& source, WebKitUserScriptInjectionTime when) {
    WebKitUserScript* s = webkit_user_script_new(view_text(source).c_str(), frames, when, allowed, nullptr);
    webkit_user_content_manager_add_script(content, s);
    webkit_user_script_unref(s);
  };
  auto add_script = [&](const std::string& source, WebKitUserScriptInjectionTime when) {
    add_script_to(WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, allow_list, source, when);
  };
  add_script(top_frame_script(token_, b_.host_values), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
  // In the frames of WebKit's PDF viewer only (inside the page's PDF frames),
  // from their start, before the viewer announces itself.
  const std::string viewer(kPdfViewerPages);
  const gchar* viewer_only[] = {viewer.c_str(), nullptr};
  add_script_to(WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, viewer_only, pdf_viewer_script(),
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
  if (b_.options.bench_marks) {
    webkit_user_content_manager_register_script_message_handler(content, std::string(kMarkChannel).c_str());
    g_signal_connect(content, ("script-message-received::" + std::string(kMarkChannel)).c_str(),
                     G_CALLBACK(on_mark_message), this);
    add_script(std::string(kMarkScript), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
    // At document start, so a benchmark can watch the page's own start-up.
    if (!b_.options.bench_script.empty())
      add_script(b_.options.bench_script, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
  }

  WebKitSettings* view_settings = webkit_settings_new_with_settings(
      "enable-javascript", TRUE, "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, nullptr);
  // Without a GPU, compositing would run on the CPU in the web process.
  // WebDriver sessions (test builds only) keep WebKit's default: without
  // accelerated compositing WebKitWebDriver's screenshots never complete
  // (WebKitGTK 2.50).
  if (!b_.options.automation && !usable_gpu()) {
    webkit_settings_set_hardware_acceleration_policy(view_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content, "settings", view_settings, "is-controlled-by-automation",
                                       b_.options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(view_settings);
  g_object_unref(content);
  // A window that cannot be resized takes its content's size request.
  gtk_widget_set_size_request(GTK_WIDGET(view_), ws.width, ws.height);
  // Files dropped on the window go nowhere: no drop target, so no navigation
  // to file:// and no page event.
  gtk_drag_dest_unset(GTK_WIDGET(view_));
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
  // The own page may show notifications; every other request (camera,
  // microphone, location…) falls to WebKit's default, which refuses.
  g_signal_connect(view_, "permission-request",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitPermissionRequest* request, gpointer) -> gboolean {
                     const char* uri = webkit_web_view_get_uri(view);
                     if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) || !uri || !is_own_page_address(uri))
                       return FALSE;
                     webkit_permission_request_allow(request);
                     return TRUE;
                   }),
                   nullptr);
  // Test runs: the driver closing its browsing context closes the window as
  // its close button would. (The page's own window.close() stays a no-op.)
  if (b_.options.automation)
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       auto* h = static_cast<HostApp*>(self);
                       if (h->window_) gtk_window_close(h->window_);
                     }),
                     this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* h = static_cast<HostApp*>(self);
                     h->window_ = nullptr;
                     h->view_ = nullptr;
                   }),
                   this);

  webkit_web_view_load_uri(view_, view_text(page_address(ws.url)).c_str());
  gtk_widget_show(GTK_WIDGET(view_));
  if (ws.visible && !b_.options.start_hidden) gtk_window_present(window_);
}

void HostApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* h = static_cast<HostApp*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, view_text(std::string(h->ctx_.settings.product_name)).c_str());
  const auto& v = h->ctx_.package.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

// The driver's browsing context is the window "main" itself.
WebKitWebView* HostApp::on_create_web_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<HostApp*>(self)->view_;
}

void HostApp::on_page_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* h = static_cast<HostApp*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_own_page_address(uri ? uri : "")) {
    finish_request(request, 404, "text/plain", {}, {});
    return;
  }
  PageAnswer a = answer_page_request(*h->ctx_.assets, h->ctx_.security, h->ctx_.csp_hashes, raw_path(uri));
  finish_request(request, a.status, a.content_type, a.headers, std::move(a.body));
}

void HostApp::on_media_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* h = static_cast<HostApp*>(self);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  MediaRequest m;
  m.path = raw_path(webkit_uri_scheme_request_get_uri(request));
  m.origin = header(headers, "Origin");
  m.range = header(headers, "Range");
  g_object_ref(request);
  h->b_.media_handler(std::move(m), [request](MediaAnswer a) {
    post_to_ui([request, a = std::move(a)]() mutable {
      std::string content_type;
      std::vector<std::pair<std::string, std::string>> hs;
      for (auto& hdr : a.headers) {
        if (g_ascii_strcasecmp(hdr.name.c_str(), "content-type") == 0) content_type = hdr.value;
        hs.emplace_back(hdr.name, hdr.value);
      }
      finish_request(request, a.status, content_type, hs, std::move(a.body), std::move(a.body_share));
      g_object_unref(request);
    });
  });
}

gboolean HostApp::on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) {
  auto* h = static_cast<HostApp*>(self);
  // Every responder runs on the UI thread (the dispatcher posts task answers
  // here) and is moved, not copied, along the road to the command.
  Responder respond = [pending = PendingReply(reply)](Result<Json> r) mutable { pending.settle(r); };
  // The page script posts every call as its JSON text; an object posted
  // straight on the channel is read as WebKit's JSON of it. A text is read
  // as its whole bytes: as a C string it would end at its first NUL, and
  // what stood before it would be taken for the message.
  GBytes* bytes = jsc_value_is_string(value) ? jsc_value_to_string_as_bytes(value) : nullptr;
  char* json = bytes ? nullptr : jsc_value_to_json(value, 0);
  std::optional<std::string_view> text;
  if (bytes) {
    gsize size = 0;
    const void* data = g_bytes_get_data(bytes, &size);
    text = data ? std::string_view(static_cast<const char*>(data), size) : std::string_view();
  } else if (json) {
    text = json;
  }
  Result<Json> message = read_bridge_message(text);
  if (bytes) g_bytes_unref(bytes);
  g_free(json);
  if (!message) {
    respond(std::move(message).error());
    return TRUE;
  }
  const char* uri = h->view_ ? webkit_web_view_get_uri(h->view_) : nullptr;
  h->router_->route(std::move(*message), uri && is_own_page_address(uri), std::move(respond));
  return TRUE;
}

void HostApp::on_mark_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0);
  std::fprintf(stderr, "ORNAVE_MARK %lld %s\n", static_cast<long long>(g_get_monotonic_time()), text ? text : "null");
  std::fflush(stderr);
  g_free(text);
}

namespace {

// Where a navigation may go before anything is loaded: the own page, a blob
// the own page made, or a web address. WebKitGTK's navigation decision does
// not say which frame navigates, so this holds for the page's frames too;
// they show the service's HTTPS pages (frame-src) and the own blobs, never
// about:srcdoc, view-source:, data: or WebKit's about: pages. (A frame's
// first empty document is made without a navigation decision; a frame's
// later navigation to about:blank is refused with the top frame's.)
bool may_navigate_to(std::string_view uri) {
  if (is_own_page_address(uri)) return true;
  if (uri.starts_with("blob:") && is_own_page_address(uri.substr(5))) return true;
  return uri.starts_with("https://") || uri.starts_with("http://");
}

}  // namespace

// The top frame stays on the own-page origin. A navigation to an address that
// is not on the web is refused at its decision, before it commits (WebKit
// commits about:blank, about:srcdoc, view-source: and its about: pages
// without a response); a response for the main frame's main resource from
// anywhere else (a link, a script, a dropped file) is refused before it
// commits. Frames inside the page may go where the policy's frame-src lets
// them.
gboolean HostApp::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* d = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(d);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && may_navigate_to(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* d = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(d)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(d));
    if (uri && is_own_page_address(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void HostApp::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(+[](WebKitDownload* d, gchar*, gpointer) -> gboolean {
                     webkit_download_cancel(d);
                     return TRUE;  // decided: no destination
                   }),
                   nullptr);
  webkit_download_cancel(download);
  log_line(LogLevel::Warn, "host", "a download the window did not start was cancelled");
}

namespace {

std::string_view termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "it was ended by the host";
  }
  return "for an unknown reason";
}

}  // namespace

// The window would otherwise keep the last frame of a page that is gone.
void HostApp::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* h = static_cast<HostApp*>(self);
  if (view != h->view_) return;  // the window is going away
  const std::string page = view_text(page_address(h->ctx_.window.url));
  const bool reload = h->recovery_.on_termination() == PageRecovery::Action::Reload;
  log_line(LogLevel::Warn, "host",
           std::string("the page's web process ended: ") + std::string(termination_reason(reason)) +
               (reload ? "; loading the page again" : "; it ended twice in a short time, showing the error page"));
  if (reload) {
    webkit_web_view_load_uri(view, page.c_str());
  } else {
    webkit_web_view_load_alternate_html(view, view_text(recovery_error_page(page)).c_str(), page.c_str(), nullptr);
  }
}

namespace {

// A script dialog shown as the window's own: its answer goes back to the page
// once, when the dialog goes away (answered, closed, or with the window).
struct ShownScriptDialog {
  WebKitScriptDialog* dialog;
  GtkWidget* entry;  // prompts only
  bool accepted = false;
  std::string text;
};

}  // namespace

gboolean HostApp::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
  auto* h = static_cast<HostApp*>(self);
  if (!h->window_) return FALSE;
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* w = gtk_message_dialog_new(
      h->window_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, alert ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
      view_text(webkit_script_dialog_get_message(dialog)).c_str());
  gtk_window_set_title(GTK_WINDOW(w), view_text(std::string(h->ctx_.settings.product_name)).c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(w), GTK_RESPONSE_OK);
  auto* shown = new ShownScriptDialog{webkit_script_dialog_ref(dialog), nullptr};
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    shown->entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(shown->entry),
                       view_text(webkit_script_dialog_prompt_get_default_text(dialog)).c_str());
    gtk_entry_set_activates_default(GTK_ENTRY(shown->entry), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(w))), shown->entry);
  }
  g_signal_connect(w, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     auto* s = static_cast<ShownScriptDialog*>(data);
                     s->accepted = response == GTK_RESPONSE_OK;
                     if (s->accepted && s->entry) s->text = view_text(gtk_entry_get_text(GTK_ENTRY(s->entry)));
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   shown);
  g_signal_connect(w, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* s = static_cast<ShownScriptDialog*>(data);
                     switch (webkit_script_dialog_get_dialog_type(s->dialog)) {
                       case WEBKIT_SCRIPT_DIALOG_CONFIRM:
                       case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
                         webkit_script_dialog_confirm_set_confirmed(s->dialog, s->accepted ? TRUE : FALSE);
                         break;
                       case WEBKIT_SCRIPT_DIALOG_PROMPT:
                         // Cancelled, the prompt answers null.
                         if (s->accepted) webkit_script_dialog_prompt_set_text(s->dialog, s->text.c_str());
                         break;
                       case WEBKIT_SCRIPT_DIALOG_ALERT:
                         break;
                     }
                     webkit_script_dialog_close(s->dialog);
                     webkit_script_dialog_unref(s->dialog);
                     delete s;
                   }),
                   shown);
  gtk_widget_show_all(w);
  return TRUE;
}

gboolean HostApp::on_window_event(GtkWidget*, GdkEvent* event, gpointer self) {
  auto* h = static_cast<HostApp*>(self);
  if (h->b_.window_listener) h->b_.window_listener(event);
  return FALSE;  // never intercepts: closing follows GTK's default and ends the program
}

// WindowControl: each request is made whatever the window's state; GTK ignores
// what does not apply.
void HostApp::set_title(const std::string& title) {
  if (window_) gtk_window_set_title(window_, view_text(title).c_str());
}
void HostApp::show() {
  if (window_) gtk_widget_show(GTK_WIDGET(window_));
}
void HostApp::unminimize() {
  if (window_) gtk_window_deiconify(window_);
}
void HostApp::set_focus() {
  if (window_) gtk_window_present(window_);
}
std::string HostApp::title() const {
  const char* t = window_ ? gtk_window_get_title(window_) : nullptr;
  return t ? t : "";
}
bool HostApp::is_visible() const { return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)); }
bool HostApp::is_minimized() const {
  GdkWindow* w = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
  return w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED);
}
bool HostApp::is_focused() const { return window_ && gtk_window_is_active(window_); }
bool HostApp::is_resizable() const { return window_ && gtk_window_get_resizable(window_); }
std::pair<int, int> HostApp::inner_size() const {
  int w = 0, hgt = 0;
  if (window_) gtk_window_get_size(window_, &w, &hgt);
  return {w, hgt};
}

}  // namespace ornave::host

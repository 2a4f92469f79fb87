// The bare WebKitGTK host the client is measured against: the same page from
// the same asset table under the same policy, in a window of the same size,
// with a raw message handler that answers every call with null at once. No
// single-instance guard, no dispatcher, no task runtime, no token check.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "config/app_context.h"
#include "host/bench_marks.h"
#include "host/page_answer.h"

namespace {

// Filled in by main before the scheme is registered, because on_page_request is registered without
// user data and has no other way to the context. It points at a static in main, so it stays valid
// while pages are being served.
ornave::AppContext* g_ctx = nullptr;

void on_page_request(WebKitURISchemeRequest* request, gpointer) {
  ornave::host::PageAnswer a = ornave::host::answer_page_request(*g_ctx->assets, g_ctx->security, g_ctx->csp_hashes,
                                                                 webkit_uri_scheme_request_get_path(request));
  // The stream may be read after this function has returned, so the body moves to a heap string
  // that the GBytes owns; its free function deletes the string when the last reference goes.
  auto* body = new std::string(std::move(a.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(r, static_cast<guint>(a.status), nullptr);
  webkit_uri_scheme_response_set_content_type(r, a.content_type.c_str());
  // The response takes ownership of these headers, which is why h has no unref below while the
  // response, the stream and the bytes each drop their local reference.
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : a.headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(r, h);
  webkit_uri_scheme_request_finish_with_response(request, r);
  g_object_unref(r);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The reply goes out before the handler returns, so the page's promise resolves without a trip
// through another thread. The null has to belong to the JavaScript context of the incoming value,
// and TRUE tells WebKit that the reply has been taken care of.
gboolean on_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* null_value = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, null_value);
  g_object_unref(null_value);
  return TRUE;
}

// Writes one line per mark: monotonic time in microseconds, then the message as JSON. A value with
// no JSON form, such as undefined, gives a null pointer and is printed as "null". The flush lets a
// reader of a piped stderr see the mark at once.
void on_mark(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0);
  std::fprintf(stderr, "ORNAVE_MARK %lld %s\n", static_cast<long long>(g_get_monotonic_time()), text ? text : "null");
  std::fflush(stderr);
  g_free(text);
}

// Injects into the top frame only, on every URL, since both URL lists are null. The manager keeps
// its own reference, so the local one is dropped here.
void add_script(WebKitUserContentManager* m, const std::string& src, WebKitUserScriptInjectionTime when) {
  WebKitUserScript* s = webkit_user_script_new(src.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, nullptr,
                                               nullptr);
  webkit_user_content_manager_add_script(m, s);
  webkit_user_script_unref(s);
}

}  // namespace

int main() {
  gtk_init(nullptr, nullptr);
  static ornave::AppContext ctx = ornave::build_app_context(ornave::embedded_assets()).value();
  g_ctx = &ctx;

  // An ephemeral context keeps website data in memory only, so nothing stored by one run can speed
  // up or alter the next.
  WebKitWebContext* web = webkit_web_context_new_ephemeral();
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web), "ornave");
  webkit_web_context_register_uri_scheme(web, "ornave", on_page_request, nullptr, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The part after "::" in each signal name must equal the registered handler name, or the
  // callback is never reached.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "ornave", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::ornave", G_CALLBACK(on_call), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "ornavemarks");
  g_signal_connect(content, "script-message-received::ornavemarks", G_CALLBACK(on_mark), nullptr);
  // The same page-side shape as the client's channel, minus the token.
  add_script(content,
             "window.__ornaveHost = Object.freeze({ call: (cmd, args) => "
             "window.webkit.messageHandlers.ornave.postMessage({ cmd, args }), values: {} });",
             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
  // Scripts for the same injection time run in the order they were added, so __ornaveHost already
  // exists when this one and the optional bench script run.
  add_script(content, std::string(ornave::host::kMarkScript), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
  if (const char* path = std::getenv("ORNAVE_BENCH_SCRIPT")) {
    // Opening at the end makes tellg return the file size; the seek back to 0 is needed before
    // reading. A path that does not open yields an empty script.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string text(in ? static_cast<std::size_t>(in.tellg()) : 0, '\0');
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // At document start, where the client injects it too.
    add_script(content, text, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1040, 720);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  // Both properties can be set only at construction, so the view is made with g_object_new and
  // receives the finished context and manager.
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content, nullptr));
  // GTK sizes a window that is not resizable from what its content requests, so this request, not
  // the default size above, fixes the 1040 x 720 area.
  gtk_widget_set_size_request(view, 1040, 720);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "ornave://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

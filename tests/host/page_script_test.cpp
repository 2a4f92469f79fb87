// The host's scripts in JavaScriptCore, the page's own engine: the page's
// bridge script with a stand-in for WebKit's message channel (how it reads
// each kind of reply), and the script in WebKit's PDF viewer.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>

#include "host/page_origin.h"
#include "host/page_script.h"

namespace ornave::host {
namespace {

// Evaluates `code` in `ctx`, and returns the text of its value (promise jobs
// have run once the evaluation is over), or of its exception.
std::string evaluate(JSCContext* ctx, const std::string& code) {
  JSCValue* v = jsc_context_evaluate(ctx, code.c_str(), static_cast<gssize>(code.size()));
  std::string out;
  if (JSCException* e = jsc_context_get_exception(ctx)) {
    out = std::string("exception: ") + jsc_exception_get_message(e);
    jsc_context_clear_exception(ctx);
  } else if (char* text = jsc_value_to_string(v)) {
    out = text;
    g_free(text);
  }
  g_object_unref(v);
  return out;
}

class PageScript : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = jsc_context_new();
    run(R"JS(globalThis.window = globalThis;
      globalThis.reply = null;
      window.webkit = { messageHandlers: { )JS" +
        std::string(kBridgeChannel) + R"JS(: { postMessage: (m) => reply(m) } } };)JS");
    run(top_frame_script("tok", {}));
  }
  void TearDown() override { g_object_unref(ctx_); }

  std::string run(const std::string& code) { return evaluate(ctx_, code); }

  // How one call settles when WebKit's promise for its message settles as
  // `reply` (a script expression): "ok <JSON>" or "error <message>".
  std::string settle(const std::string& reply) {
    run("globalThis.settled = 'pending'; reply = () => " + reply + ";" + R"JS(
      window.__ornaveHost.call('rec_stop', {}).then(
        (v) => { settled = 'ok ' + JSON.stringify(v); },
        (e) => { settled = 'error ' + (e instanceof Error ? e.message : 'not an Error: ' + String(e)); });)JS");
    return run("settled");
  }

  JSCContext* ctx_ = nullptr;
};

TEST_F(PageScript, AReplyWithoutAnAnswersMarkOrAFailuresTextIsAFailure) {
  const std::string unreadable = "error command rec_stop failed: the host's reply could not be read";
  struct Case {
    const char* name;
    const char* reply;
    std::string want;
  } cases[] = {
      {"an answer", R"(Promise.reject(new Error('\x01{"a":[1,"b"]}')))", R"(ok {"a":[1,"b"]})"},
      {"an answer of null", R"(Promise.reject(new Error('\x01null')))", "ok null"},
      {"a failure", "Promise.reject(new Error('HTTP status client error (403 Acc\\ufffds interdit)'))",
       "error HTTP status client error (403 Acc\xEF\xBF\xBDs interdit)"},
      {"a failure of no text", "Promise.reject(new Error(''))", "error "},
      // What WebKit does with a failure's text it makes no string of: it
      // resolves, with nothing.
      {"resolved with nothing", "Promise.resolve(undefined)", unreadable},
      {"resolved with null", "Promise.resolve(null)", unreadable},
      {"resolved with a number", "Promise.resolve(123)", unreadable},
      {"resolved with JSON text", R"(Promise.resolve('{"a":1}'))", unreadable},
      {"resolved with a marked text", R"(Promise.resolve('\x01{"a":1}'))", unreadable},
      {"rejected with nothing", "Promise.reject(undefined)", unreadable},
      {"rejected with an object of no message", "Promise.reject({})", unreadable},
      {"rejected with an Error whose message is no text", "Promise.reject(Object.assign(new Error(), { message: 5 }))",
       unreadable},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(settle(c.reply), c.want) << c.name;
  }
}

// The script in WebKit's PDF viewer, with stand-ins for the viewer's
// document, its application and the window of the own page it tells.
class PdfViewerScript : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { g_object_unref(ctx_); }

  // A fresh viewer frame, the script not yet in it.
  void reset() {
    if (ctx_) g_object_unref(ctx_);
    ctx_ = jsc_context_new();
    run(R"JS(globalThis.window = globalThis;
      globalThis.told = [];
      window.top = { postMessage: (m, origin) => told.push(JSON.stringify(m) + ' to ' + origin) };
      const listeners = {};
      globalThis.document = {
        addEventListener: (type, f) => { (listeners[type] = listeners[type] || []).push(f); },
        fire: (type) => (listeners[type] || []).forEach((f) => f({ type })),
      };
      const on = {};
      window.PDFViewerApplication = {
        initializedPromise: Promise.resolve(),
        pagesCount: 0,
        eventBus: { on: (name, f) => { (on[name] = on[name] || []).push(f); } },
      };
      globalThis.viewer = (name, pages) => {
        if (pages !== undefined) window.PDFViewerApplication.pagesCount = pages;
        (on[name] || []).forEach((f) => f({}));
      };)JS");
  }

  std::string run(const std::string& code) { return evaluate(ctx_, code); }

  JSCContext* ctx_ = nullptr;
};

TEST_F(PdfViewerScript, TellsTheOwnPageOnceHowManyPagesTheViewerShows) {
  const std::string to = " to " + std::string(kPageOrigin);
  struct Case {
    const char* name;
    const char* events;
    std::string want;
  } cases[] = {
      {"a document of three pages", "viewer('documentloaded', 3)", R"({"pdfPages":3})" + to},
      {"bytes the viewer could make nothing of", "viewer('documenterror')", R"({"pdfPages":0})" + to},
      {"a failure after the document came", "viewer('documentloaded', 2); viewer('documenterror')",
       R"({"pdfPages":2})" + to},
      {"a document after a failure", "viewer('documenterror'); viewer('documentloaded', 2)", R"({"pdfPages":0})" + to},
      {"the viewer still loading", "", ""},
  };
  for (const Case& c : cases) {
    reset();
    run(pdf_viewer_script());
    run("document.fire('webviewerloaded')");
    run(c.events);
    EXPECT_EQ(run("told.join(' | ')"), c.want) << c.name;
  }
}

TEST_F(PdfViewerScript, SaysNothingWhereNoViewerStarted) {
  run(pdf_viewer_script());
  run("viewer('documenterror')");
  EXPECT_EQ(run("told.length"), "0");
  // A viewer in the top frame has no page to tell.
  reset();
  run("window.top = window; window.postMessage = (m) => told.push(m);");
  run(pdf_viewer_script());
  run("document.fire('webviewerloaded'); viewer('documenterror')");
  EXPECT_EQ(run("told.length"), "0");
}

}  // namespace
}  // namespace ornave::host

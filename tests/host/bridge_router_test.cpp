/*
 * Sends JSON messages through a BridgeRouter and compares the text that comes back, then checks
 * the reading of raw message text and the script made for the page. call() routes one message and
 * plays the UI thread: it runs the functions that the dispatcher has queued in posted_ until the
 * answer arrives. text() flattens a result to "ok " plus its JSON or to the error's words, so both
 * are compared as strings. The recording flag and the window's log show whether a command really
 * ran.
 */
#include "host/bridge_router.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "host/page_script.h"
#include "lib/runtime.h"
#include "lib/shell_commands.h"
#include "lib/rec_state.h"

namespace ornave::host {
namespace {

using namespace std::string_view_literals;

// Logs the calls that change the window. The getters give fixed values, apart from the title,
// which follows set_title.
class FakeWindow final : public WindowControl {
 public:
  void set_title(const std::string& t) override { log.push_back("set_title " + t), title_ = t; }
  void show() override { log.push_back("show"); }
  void unminimize() override { log.push_back("unminimize"); }
  void set_focus() override { log.push_back("set_focus"); }
  std::string title() const override { return title_; }
  bool is_visible() const override { return true; }
  bool is_minimized() const override { return false; }
  bool is_focused() const override { return true; }
  bool is_resizable() const override { return false; }
  std::pair<int, int> inner_size() const override { return {1040, 720}; }
  std::vector<std::string> log;

 private:
  std::string title_ = "ORNAVE";
};

class BridgeRouterTest : public ::testing::Test {
 protected:
  BridgeRouterTest()
      : runtime_(1, 1), dispatcher_(table_, env_, runtime_, [this](std::function<void()> f) {
          // Takes the place of posting to the UI thread: the function is queued and runs when
          // call() drains the queue.
          std::lock_guard lock(m_);
          posted_.push_back(std::move(f));
        }) {
    // env_ gets a plain pointer; the fixture owns the state through rec_.
    env_.rec_state = rec_.get();
    bind_shell_commands(table_);
    // A small task that echoes its argument, so the tests cover an answer that comes back through
    // posted_ and an argument of the wrong type.
    table_.bind_task("get_account", [](CommandArgs a, CommandEnv&) -> Task { co_return Json(a.str("jwt")); });
  }

  // Routes one message; task answers are drained from the fake UI queue.
  Result<Json> call(Json message, bool own_top_page = true) {
    std::optional<Result<Json>> got;
    int settled = 0;
    // A new router for each call; the token, grant and window live in the fixture and carry over
    // within a test.
    BridgeRouter router(dispatcher_, grant_, "0.1.73", window_, token_);
    router.route(message, own_top_page, [&](Result<Json> r) {
      ++settled;
      got = std::move(r);
    });
    // Waits at most 500 rounds of 5 ms, about 2.5 seconds. When route() settles at once, the loop
    // is not entered.
    for (int i = 0; i < 500 && !got; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::deque<std::function<void()>> q;
      {
        std::lock_guard lock(m_);
        // Swapped out so that the functions run without the lock; one that posts again would
        // otherwise block on m_.
        q.swap(posted_);
      }
      for (auto& f : q) f();
    }
    // Fails both when no answer came and when the callback has run more than once by now.
    EXPECT_EQ(settled, 1);
    return got.value_or(CommandError{"never settled"});
  }
  Json msg(std::string cmd, Json args = Json::object()) {
    // Carries the fixture's token, so a test that wants a refusal alters or leaves out that
    // member.
    return Json{{"cmd", cmd}, {"args", args}, {"token", token_}};
  }
  // The prefix keeps a string result apart from an error with the same words.
  static std::string text(const Result<Json>& r) { return r ? "ok " + r.value().dump() : r.error().text; }

  CommandTable table_;
  CommandEnv env_;
  TaskRuntime runtime_;
  std::mutex m_;
  std::deque<std::function<void()>> posted_;
  // Declared after the table, environment and runtime it is built from, and after the queue its
  // callback fills.
  Dispatcher dispatcher_;
  CapabilitySet grant_ = resolved_capabilities();
  FakeWindow window_;
  std::unique_ptr<RecState> rec_ = new_rec_state();
  std::string token_ = new_bridge_token();
};

TEST_F(BridgeRouterTest, OwnCommandsGoToTheDispatcher) {
  // Set first, so that the cleared flag below proves that rec_stop ran.
  rec_->recording->store(true);
  EXPECT_EQ(text(call(msg("rec_stop"))), "ok null");
  EXPECT_FALSE(rec_->recording->load());
  EXPECT_EQ(text(call(msg("get_account", {{"jwt", "t"}}))), "ok \"t\"");
  EXPECT_EQ(text(call(msg("get_account", {{"jwt", 3}}))),
            "invalid args `jwt` for command `get_account`: expected a string, found a number");
  // Unbound and unknown names alike.
  EXPECT_EQ(text(call(msg("rec_Stop"))), "command rec_Stop not found");
  EXPECT_EQ(text(call(msg("password_login", {{"email", "a"}, {"password", "b"}}))), "command password_login not found");
  // A missing argument object reads as an empty one.
  EXPECT_EQ(text(call(Json{{"cmd", "rec_stop"}, {"token", token_}})), "ok null");
}

TEST_F(BridgeRouterTest, CallsWithoutTheTokenOrFromAnotherPageAreRefused) {
  rec_->recording->store(true);
  Json no_token{{"cmd", "rec_stop"}, {"args", Json::object()}};
  Json wrong = msg("rec_stop");
  // As long as the real token, so the refusal has to come from the characters and not from the
  // length.
  wrong["token"] = std::string(token_.size(), '0');
  Json empty = msg("rec_stop");
  empty["token"] = "";
  const std::string refusal = "command rec_stop refused: the call does not come from the application's own page";
  EXPECT_EQ(text(call(no_token)), refusal);
  EXPECT_EQ(text(call(wrong)), refusal);
  EXPECT_EQ(text(call(empty)), refusal);
  EXPECT_EQ(text(call(msg("rec_stop"), /*own_top_page=*/false)), refusal);
  // Still set after four refused calls: none of them reached the command.
  EXPECT_TRUE(rec_->recording->load());
  // Host facilities are refused by the grant, which admits local pages only.
  EXPECT_EQ(text(call(msg("app|version"), false)),
            "app|version not allowed: the page's grant does not include this command");
}

TEST_F(BridgeRouterTest, HostFacilitiesAreDecidedByTheGrant) {
  EXPECT_EQ(text(call(msg("app|version"))), "ok \"0.1.73\"");
  EXPECT_EQ(text(call(msg("window|set_title", {{"title", "채팅"}}))), "ok null");
  EXPECT_EQ(text(call(msg("window|title"))), "ok \"채팅\"");
  EXPECT_EQ(text(call(msg("window|show"))), "ok null");
  EXPECT_EQ(text(call(msg("window|unminimize"))), "ok null");
  EXPECT_EQ(text(call(msg("window|set_focus"))), "ok null");
  // Reading the title leaves no entry, so the five window calls above give four.
  EXPECT_EQ(window_.log, (std::vector<std::string>{"set_title 채팅", "show", "unminimize", "set_focus"}));

  for (const char* key : {"window|close", "window|set_size", "dialog|save", "log|log"}) {
    EXPECT_EQ(text(call(msg(key))), std::string(key) + " not allowed: the page's grant does not include this command");
  }
  // The refused window calls did not reach the window.
  EXPECT_EQ(window_.log.size(), 4u);
  EXPECT_EQ(text(call(msg("window|set_title", {{"title", 5}}))),
            "invalid args `title` for command `window|set_title`: expected a string, found a number");
  // In the grant, but not a facility this host has.
  EXPECT_EQ(text(call(msg("tray|new"))), "command tray|new not found");
}

TEST_F(BridgeRouterTest, MalformedMessagesAreRejected) {
  // In turn null, a string, an array, a name that is a number, and an object without a name. None
  // carries a token, so the missing name is reported ahead of the missing token.
  for (Json m : {Json(nullptr), Json("rec_stop"), Json::array(), Json{{"cmd", 1}}, Json{{"args", Json::object()}}}) {
    EXPECT_EQ(text(call(m)), "invalid bridge message: no command name") << m.dump();
  }
}

TEST(ReadBridgeMessage, TextThatIsNotJsonIsRefusedAsSuch) {
  // One bracket more than the limit on each side: 257 levels where 256 are allowed.
  const std::string deep = std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
  const std::string not_json = "invalid bridge message: not JSON text";
  std::string many = R"({"cmd":"rec_stop","args":{"v":[0)";
  // The array already holds one 0 and gets kMaxJsonValues more, so its numbers alone exceed the
  // limit by one.
  for (std::size_t i = 0; i < kMaxJsonValues; ++i) many += ",0";
  many += "]}}";
  struct Case {
    // The view has its own length, which lets the sv cases keep their closing NUL. nullopt stands
    // for a message without text.
    std::optional<std::string_view> text;
    std::string want;
  } cases[] = {
      {std::nullopt, not_json},
      {"", not_json},
      {"{\"cmd\":\"rec_stop\"", not_json},
      // Read whole: what stands before a NUL is no message.
      {"{\"cmd\":\"rec_stop\"}\0"sv, not_json},
      {"123\0"sv, not_json},
      // What JSON.stringify makes of a string cut inside an emoji: the
      // escape of a lone surrogate, which is no UTF-16 the reader can take.
      {R"({"cmd":"create_workspace","args":{"name":"a\ud83d"}})", not_json},
      {R"({"cmd":"create_workspace","args":{"name":"a\ude00"}})", not_json},
      {deep, "invalid bridge message: nested more than 256 levels deep"},
      {many, "invalid bridge message: more than 524288 JSON values"},
      {R"({"cmd":"create_workspace","args":{"name":"a\ud83d\ude00\ufffd"}})",
       R"(ok {"args":{"name":"a😀�"},"cmd":"create_workspace"})"},
      {R"({"cmd":"x","args":{"__proto__":{"a":1},"b":1}})", R"(ok {"args":{"__proto__":{"a":1},"b":1},"cmd":"x"})"},
  };
  for (const Case& c : cases) {
    Result<Json> got = read_bridge_message(c.text);
    // An accepted message is compared as dumped text, in which args comes before cmd although the
    // input has them the other way round.
    EXPECT_EQ(got ? "ok " + got.value().dump() : got.error().text, c.want) << c.text.value_or("(none)");
  }
}

TEST(PageScript, CarriesTokenAndValuesAsLiterals) {
  // The quote inside the token has to come out escaped, or it would end the script's string
  // literal early.
  std::string s = top_frame_script("tok\"en", {{"mediaBase", "http://127.0.0.1:9/</script>"}});
  EXPECT_NE(s.find(R"(const token = "tok\"en";)"), std::string::npos) << s;
  EXPECT_NE(s.find(R"({"mediaBase":"http://127.0.0.1:9/</script>"})"), std::string::npos) << s;
  EXPECT_NE(s.find("messageHandlers"), std::string::npos);
  std::string a = new_bridge_token(), b = new_bridge_token();
  // Two calls in a row must give different tokens of 64 characters.
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace ornave::host

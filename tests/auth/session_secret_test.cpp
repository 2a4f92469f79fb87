// The session secret against a real gnome-keyring on the private test bus,
// called as the host calls it: through the dispatcher on this thread, whose
// GLib main loop stands in for the window's. The entry is the product's own
// (fixed service and account), so this suite runs alone (RESOURCE_LOCK
// ornave_keyring).
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <vector>

#include "auth/commands.h"
#include "auth/session_secret.h"
#include "auth/keyring_control.h"
#include "lib/command_env.h"
#include "lib/command_table.h"
#include "lib/dispatcher.h"
#include "lib/runtime.h"
#include "platform/credential_store.h"
#include "support/eventually.h"

namespace ornave::testing {
namespace {

std::string shown(const Result<Json>& r) { return r ? to_compact(*r) : "error: " + r.error().text; }

class SessionSecret : public ::testing::Test {
 protected:
  SessionSecret() : dispatcher(table, env, runtime, [](std::function<void()> f) { f(); }) {}

  void SetUp() override {
    if (!on_private_test_bus()) GTEST_SKIP() << "needs the keyring of tests/ci/services.sh";
    store = make_secret_service_store();
    env.credentials = store.get();
    bind_auth_commands(table);
    ASSERT_TRUE(call("session_secret_delete"));
  }
  void TearDown() override {
    if (store) (void)call("session_secret_delete");
  }

  // Starts one call as the host does; `answer` gets its outcome.
  void start(const std::string& name, const Json& args, Responder answer) {
    ASSERT_TRUE(dispatcher.dispatch(name, args, std::move(answer))) << name;
  }
  // One call, the main loop turning until it has answered.
  Result<Json> call(const std::string& name, const Json& args = Json::object()) {
    std::optional<Result<Json>> got;
    start(name, args, [&](Result<Json> r) { got = std::move(r); });
    while (!got) g_main_context_iteration(nullptr, TRUE);
    return std::move(*got);
  }
  Result<Json> set(const std::string& value) { return call("session_secret_set", {{"value", value}}); }
  Result<Json> get() { return call("session_secret_get"); }

  static std::string password() {
    const char* p = std::getenv("CI_KEYRING_PASSWORD");
    return p ? p : "ci-keyring-pw";
  }

  CommandTable table;
  CommandEnv env;
  TaskRuntime runtime{1, 1};
  Dispatcher dispatcher;
  std::unique_ptr<CredentialStore> store;
};

TEST_F(SessionSecret, StoreReadBackReplaceDelete) {
  auto none = get();
  ASSERT_TRUE(none) << none.error().text;
  EXPECT_EQ(*none, nullptr);

  ASSERT_TRUE(set("eyJhbGciOi.first"));
  EXPECT_EQ(*get(), "eyJhbGciOi.first");
  ASSERT_TRUE(set("  second 토큰 ✓ 😀  "));
  EXPECT_EQ(*get(), "  second 토큰 ✓ 😀  ");

  EXPECT_EQ(*call("session_secret_delete"), nullptr);
  EXPECT_EQ(*get(), nullptr);
  EXPECT_EQ(*call("session_secret_delete"), nullptr);  // twice in a row is fine
}

TEST_F(SessionSecret, EmptyAndOversizedValuesLeaveTheEntryAlone) {
  ASSERT_TRUE(set("kept"));
  EXPECT_EQ(set("").error().text, "keychain_write: empty value");
  EXPECT_TRUE(set(std::string(1280, 'a')));
  EXPECT_EQ(*get(), std::string(1280, 'a'));
  auto big = set(std::string(1281, 'a'));
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().text.starts_with("keychain_write: "));
  // 640 characters above U+FFFF are 1,280 UTF-16 code units.
  std::string astral;
  for (int i = 0; i < 640; ++i) astral += "😀";
  EXPECT_TRUE(set(astral));
  EXPECT_FALSE(set(astral + "a"));
  EXPECT_EQ(*get(), astral);
}

// A NUL is a character like any other in the page's text: what is reported
// stored must read back byte for byte (a C string would end at the NUL).
TEST_F(SessionSecret, ValuesWithNulAreStoredWhole) {
  using namespace std::string_literals;
  for (const std::string& value : {"abc\0def"s, "\0xyz"s, "\0"s, "tail\0"s, "a\0\0b 토큰 😀\0"s}) {
    ASSERT_TRUE(set("before"));
    auto stored = set(value);
    ASSERT_TRUE(stored) << stored.error().text;
    auto got = get();
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, value) << "reported stored but read back differently";
  }
}

TEST_F(SessionSecret, ALockedKeyringIsAnErrorNotAMissingEntry) {
  ASSERT_TRUE(set("before-lock"));
  ASSERT_EQ(lock_default_collection(), "");
  auto got = get();
  auto stored = set("while-locked");
  auto del = call("session_secret_delete");
  ASSERT_EQ(unlock_default_collection(password()), "");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "keychain_read: the keyring is locked");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().text, "keychain_write: the keyring is locked");
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().text, "keychain_delete: the keyring is locked");
  EXPECT_EQ(*get(), "before-lock");  // nothing changed meanwhile
}

// A keyring daemon that does not answer (stopped) holds the calls, not the
// thread: the main loop goes on with other work (the window's drawing, the
// page's other calls) while the calls wait. Once the daemon goes on, each
// call answers once, in the order made, the get reading what the set stored.
TEST_F(SessionSecret, AStoppedKeyringHoldsTheCallsNotTheMainLoop) {
  ASSERT_TRUE(set("before-stop"));
  const int pid = keyring_pid();
  ASSERT_GT(pid, 0);
  std::vector<std::string> answers;
  std::optional<std::size_t> answered_when_served;
  {
    StoppedKeyring stopped(pid);
    ASSERT_TRUE(eventually([&] { return stopped.stopped(); }));
    start("session_secret_set", {{"value", "after-stop"}},
          [&](Result<Json> r) { answers.push_back("set " + shown(r)); });
    start("session_secret_get", Json::object(), [&](Result<Json> r) { answers.push_back("get " + shown(r)); });
    // Other work for the same main loop, queued behind the calls.
    struct Work {
      std::vector<std::string>* answers;
      std::optional<std::size_t>* seen;
    } work{&answers, &answered_when_served};
    g_idle_add(
        +[](gpointer p) -> gboolean {
          auto* w = static_cast<Work*>(p);
          *w->seen = w->answers->size();
          return G_SOURCE_REMOVE;
        },
        &work);
    while (!answered_when_served) g_main_context_iteration(nullptr, TRUE);
    EXPECT_EQ(*answered_when_served, 0u) << "the calls answered while the keyring was stopped: "
                                         << ::testing::PrintToString(answers);
  }
  while (answers.size() < 2) g_main_context_iteration(nullptr, TRUE);
  // A later call goes through the same queue: once it has answered, an extra
  // answer of the earlier ones would have come.
  EXPECT_EQ(*get(), "after-stop");
  EXPECT_EQ(answers, (std::vector<std::string>{"set null", R"(get "after-stop")"}));
}

// A keyring that never answers (stopped here; a prompt nobody answers is the
// same to the program) holds no call past its deadline, nor the calls behind
// it: each fails with the store's time-out text, in the order made, while the
// daemon is still stopped. What libsecret was doing for them is given up, so
// once the daemon goes on nothing they asked for is done and the queue works.
// The deadline is short here; the wait around it is far longer.
TEST_F(SessionSecret, AStoppedKeyringFailsEachCallAtItsDeadline) {
  ASSERT_TRUE(set("before-stop"));
  const int pid = keyring_pid();
  ASSERT_GT(pid, 0);
  auth::SessionSecrets secrets(std::chrono::seconds(1));
  std::vector<std::string> answers;
  auto note = [&](const char* what) {
    return [&answers, what](Result<Json> r) { answers.push_back(what + (" " + shown(r))); };
  };
  {
    StoppedKeyring stopped(pid);
    ASSERT_TRUE(eventually([&] { return stopped.stopped(); }));
    secrets.get(store.get(), note("get"));
    secrets.set(store.get(), "during-stop", note("set"));
    secrets.remove(store.get(), note("delete"));
    bool waited_out = false;
    const guint guard = g_timeout_add_seconds(
        20,
        +[](gpointer p) -> gboolean {
          *static_cast<bool*>(p) = true;
          return G_SOURCE_REMOVE;
        },
        &waited_out);
    while (answers.size() < 3 && !waited_out) g_main_context_iteration(nullptr, TRUE);
    if (!waited_out) g_source_remove(guard);
    EXPECT_TRUE(stopped.stopped()) << "the daemon went on before the calls failed";
  }
  const std::string timed_out = kStoreTimedOut;
  EXPECT_EQ(answers, (std::vector<std::string>{"get error: keychain_read: " + timed_out,
                                               "set error: keychain_write: " + timed_out,
                                               "delete error: keychain_delete: " + timed_out}));
  // Nothing the three asked for was done once the daemon went on.
  EXPECT_EQ(*get(), "before-stop");
}

}  // namespace
}  // namespace ornave::testing

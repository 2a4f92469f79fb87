// The session secret calls' deadline, as the table binds them, against a
// store that holds its answers and a clock the test moves: a call that the
// store never answers is given up at its deadline, counted from when the
// page made it, answers with what the store did for it, and the calls behind
// it go on.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "auth/commands.h"
#include "auth/held_store.h"
#include "lib/command_args.h"
#include "lib/command_env.h"
#include "lib/command_table.h"

namespace ornave::testing {
namespace {

using namespace std::chrono_literals;

struct Step {
  enum Kind { Call, Wait, Answer } kind;
  const char* name = nullptr;   // Call: the command
  const char* value = nullptr;  // Call: the set's value
  std::chrono::seconds wait{0};
};
Step call(const char* name, const char* value = nullptr) { return {Step::Call, name, value}; }
Step wait(std::chrono::seconds s) { return {Step::Wait, nullptr, nullptr, s}; }
Step answer() { return {Step::Answer}; }

TEST(SecretDeadline, AStoreThatNeverAnswersHoldsNoCallPastItsDeadline) {
  const std::string timed_out = kStoreTimedOut;
  struct Row {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> answers;  // "<second> #<call> <answer>"
    std::vector<std::string> given_up;
    std::vector<std::string> entries;  // what the store holds at the end
    HeldStore::GiveUp on_give_up = HeldStore::GiveUp::NotDone;
  };
  const Row rows[] = {
      {"a get never answered fails at 25 s; the set made at 10 s goes to the store then",
       {call("session_secret_get"), wait(10s), call("session_secret_set", "v"), wait(15s), answer()},
       {"25 #0 error: keychain_read: " + timed_out, "25 #1 null"},
       {"read"},
       {"v"}},
      {"calls made together fail together, not one deadline after another",
       {call("session_secret_get"), call("session_secret_set", "v"), call("session_secret_delete"), wait(25s)},
       {"25 #0 error: keychain_read: " + timed_out, "25 #1 error: keychain_write: " + timed_out,
        "25 #2 error: keychain_delete: " + timed_out},
       {"read", "write", "remove"},
       {}},
      {"a call behind a stuck one fails at its own deadline, from when it was made",
       {call("session_secret_get"), wait(20s), call("session_secret_delete"), wait(25s)},
       {"25 #0 error: keychain_read: " + timed_out, "45 #1 error: keychain_delete: " + timed_out},
       {"read", "remove"},
       {}},
      {"an answered call's deadline leaves the next call alone",
       {call("session_secret_get"), answer(), wait(10s), call("session_secret_set", "v"), wait(25s)},
       {"0 #0 null", "35 #1 error: keychain_write: " + timed_out},
       {"write"},
       {}},
      // The store had done what was asked when it was given up: the page is
      // told so, not that the token is unsaved or still there.
      {"a set the store has done by its deadline answers that it is stored",
       {call("session_secret_set", "v"), wait(25s)},
       {"25 #0 null"},
       {"write"},
       {"v"},
       HeldStore::GiveUp::Done},
      {"a delete the store has done by its deadline answers that it is gone",
       {call("session_secret_set", "v"), answer(), call("session_secret_delete"), wait(25s)},
       {"0 #0 null", "25 #1 null"},
       {"remove"},
       {},
       HeldStore::GiveUp::Done},
      {"a get the store has read by its deadline answers the secret",
       {call("session_secret_set", "v"), answer(), call("session_secret_get"), wait(25s)},
       {"0 #0 null", R"(25 #1 "v")"},
       {"read"},
       {"v"},
       HeldStore::GiveUp::Done},
      // A store that answers not even the give-up holds the call a little
      // longer, and the calls behind it answer after it, in their order.
      {"a give-up the store never answers fails the call a second later",
       {call("session_secret_set", "v"), call("session_secret_get"), wait(25s), wait(1s)},
       {"26 #0 error: keychain_write: " + timed_out, "26 #1 error: keychain_read: " + timed_out},
       {"write"},
       {},
       HeldStore::GiveUp::Silent},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CommandTable table;
    bind_auth_commands(table);
    HeldStore store;
    store.on_give_up = row.on_give_up;
    CommandEnv env;
    env.credentials = &store;
    std::vector<std::string> answers;
    std::size_t made = 0;
    for (const Step& step : row.steps) {
      switch (step.kind) {
        case Step::Call: {
          auto bound = table.lookup(step.name);
          ASSERT_TRUE(bound && bound->later) << step.name;
          Json args = step.value ? Json{{"value", step.value}} : Json::object();
          auto read = read_arguments(bound->row->name, args, bound->row->args.data(), bound->row->args.size());
          ASSERT_TRUE(read) << read.error().text;
          (*bound->later)(*read, env, [&answers, &store, index = made++](Result<Json> r) {
            answers.push_back(std::to_string(std::chrono::duration_cast<std::chrono::seconds>(store.now).count()) +
                              " #" + std::to_string(index) + " " + (r ? to_compact(*r) : "error: " + r.error().text));
          });
          break;
        }
        case Step::Wait:
          store.advance(step.wait);
          break;
        case Step::Answer:
          ASSERT_TRUE(store.answer_one());
          break;
      }
    }
    EXPECT_EQ(answers, row.answers);
    EXPECT_EQ(store.given_up, row.given_up);
    std::vector<std::string> entries;
    for (const auto& [key, value] : store.entries) entries.push_back(value);
    EXPECT_EQ(entries, row.entries);
    EXPECT_TRUE(store.held.empty()) << "the store still holds " << store.held.size() << " calls";
    EXPECT_LE(store.most_held, 1u);  // still one call at the store at a time
  }
}

}  // namespace
}  // namespace ornave::testing

#include "lib/dispatcher.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "lib/await_once.h"
#include "lib/log.h"
#include "lib/rec_state.h"
#include "lib/runtime.h"
#include "lib/shell_commands.h"

namespace ornave {
namespace {

// A stand-in for the GTK main loop: posted work runs when the test drains it,
// on the test's own thread, which plays the UI thread.
class FakeUi {
 public:
  UiPost poster() {
    return [this](std::function<void()> f) {
      std::lock_guard lock(m_);
      q_.push_back(std::move(f));
      cv_.notify_all();
    };
  }
  // Runs posted work until `n` items have run or the time is up.
  void drain(int n) {
    for (int done = 0; done < n;) {
      std::unique_lock lock(m_);
      if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !q_.empty(); })) return;
      auto f = std::move(q_.front());
      q_.pop_front();
      lock.unlock();
      f();
      ++done;
    }
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
};

struct Settled {
  int calls = 0;
  std::optional<Result<Json>> result;
  std::thread::id thread;
};

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : runtime_(2, 1) {
    env_.runtime = &runtime_;
    env_.rec_state = rec_.get();
  }
  Responder capture(Settled& s) {
    return [&s](Result<Json> r) {
      ++s.calls;
      s.result = std::move(r);
      s.thread = std::this_thread::get_id();
    };
  }
  Dispatcher make() { return Dispatcher(table_, env_, runtime_, ui_.poster()); }

  CommandTable table_;
  CommandEnv env_;
  TaskRuntime runtime_;
  FakeUi ui_;
  std::unique_ptr<RecState> rec_ = new_rec_state();
};

// What runs on the UI thread is part of the page's contract: the recorder's
// and the media credentials' state, the link opener and the session secret.
// Everything else is a task, and every name is found by its exact spelling.
TEST_F(DispatcherTest, RowsHaveUniqueNamesAndOnlyTheSynchronousOnesRunOnTheUiThread) {
  const std::set<std::string_view> on_ui = {
      "rec_start",     "rec_stop",           "rec_status",         "dm_media_auth",
      "open_external", "session_secret_get", "session_secret_set", "session_secret_delete"};
  std::set<std::string_view> names;
  for (const CommandRow& r : command_rows()) {
    EXPECT_TRUE(names.insert(r.name).second) << r.name << " is listed twice";
    EXPECT_EQ(find_command_row(r.name), &r) << r.name;
    EXPECT_EQ(r.runs == Runs::Ui, on_ui.count(r.name) == 1) << r.name;
  }
  for (std::string_view name : on_ui) EXPECT_TRUE(names.count(name)) << name;
}

TEST_F(DispatcherTest, NamesMatchExactly) {
  bind_shell_commands(table_);
  auto d = make();
  for (const char* name : {"Rec_stop", " rec_stop", "rec_sto", "rec_stopp", "REC_STOP", "", "x"}) {
    Settled s;
    EXPECT_FALSE(d.dispatch(name, Json::object(), capture(s))) << name;
    EXPECT_EQ(s.calls, 0) << name;
  }
  EXPECT_EQ(command_not_found("rec_Stop").text, "command rec_Stop not found");
}

TEST_F(DispatcherTest, UnboundRowIsRefusedLikeAnUnknownName) {
  auto d = make();
  Settled s;
  EXPECT_FALSE(d.dispatch("get_account", Json{{"jwt", "t"}}, capture(s)));
  EXPECT_EQ(s.calls, 0);
  // A refused call leaves its responder with the caller, who answers with it.
  Responder kept = capture(s);
  EXPECT_FALSE(d.dispatch("no_such_command", Json::object(), std::move(kept)));
  ASSERT_TRUE(kept);
  kept(command_not_found("no_such_command"));
  EXPECT_EQ(s.calls, 1);
}

TEST_F(DispatcherTest, RecStopClearsTheFlagOnlyAndSettlesAtOnce) {
  bind_shell_commands(table_);
  rec_->recording->store(true);
  rec_->secs->value = 7;
  auto d = make();
  Settled s;
  ASSERT_TRUE(d.dispatch("rec_stop", Json{{"unrelated", 1}}, capture(s)));
  ASSERT_EQ(s.calls, 1);
  EXPECT_EQ(s.result->value(), Json(nullptr));
  EXPECT_FALSE(rec_->recording->load());
  EXPECT_EQ(rec_->secs->value, 7u);
}

// The argument reader, through real rows of the table: the first argument in
// table order that is missing or of the wrong kind decides the error.
struct ArgCase {
  const char* command;
  Json args;
  const char* error;  // nullptr: accepted
};
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.command << ' ' << c.args.dump(); }

class ArgumentReaderTest : public DispatcherTest, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(ArgumentReaderTest, ReadsInTableOrder) {
  const ArgCase& c = GetParam();
  std::optional<CommandArgs> seen;
  const CommandRow* row = find_command_row(c.command);
  ASSERT_NE(row, nullptr);
  auto r = read_arguments(row->name, c.args, row->args.data(), row->args.size());
  if (c.error) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, c.error);
  } else {
    EXPECT_TRUE(r.ok()) << r.error().text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentReaderTest,
    ::testing::Values(
        ArgCase{"save_position", Json{{"jwt", "t"}, {"orgId", "o"}, {"nodeId", "n"}, {"x", "12"}, {"y", 1}},
                "invalid args `x` for command `save_position`: expected a number, found a string"},
        ArgCase{"save_position", Json{{"jwt", "t"}, {"orgId", "o"}, {"nodeId", "n"}, {"x", 1.5}, {"y", -2}}, nullptr},
        ArgCase{"place_db_grant", Json{{"jwt", "t"}, {"orgId", "o"}},
                "invalid args `connectionRef` for command `place_db_grant`: missing required key connectionRef"},
        ArgCase{"get_account", Json{{"jwt", nullptr}},
                "invalid args `jwt` for command `get_account`: expected a string, found null"},
        ArgCase{"get_account", Json{{"jwt", ""}}, nullptr},
        ArgCase{"set_department_parent", Json{{"jwt", "t"}, {"orgId", "o"}, {"deptId", "d"}}, nullptr},
        ArgCase{"set_department_parent", Json{{"jwt", "t"}, {"orgId", "o"}, {"deptId", "d"}, {"parentId", nullptr}},
                nullptr},
        ArgCase{
            "set_department_parent", Json{{"jwt", "t"}, {"orgId", "o"}, {"deptId", "d"}, {"parentId", 3}},
            "invalid args `parentId` for command `set_department_parent`: expected a string or null, found a number"},
        ArgCase{"provision_org", Json{{"jwt", "t"}, {"orgId", "o"}, {"proposal", nullptr}}, nullptr},
        ArgCase{"provision_org", Json{{"jwt", "t"}, {"orgId", "o"}},
                "invalid args `proposal` for command `provision_org`: missing required key proposal"},
        ArgCase{"google_login", Json{{"anything", true}}, nullptr},
        ArgCase{"password_login", Json::array(),
                "invalid args `email` for command `password_login`: missing required key email"}));

TEST_F(DispatcherTest, OptionalStringAbsentAndNullBothReachTheBodyAsNone) {
  std::atomic<int> none = 0;  // bodies run on the runtime's threads
  table_.bind_task("set_department_parent", [&](CommandArgs a, CommandEnv&) -> Task {
    if (!a.opt_str("parentId")) ++none;
    co_return Json(a.opt_str("parentId").value_or("none"));
  });
  auto d = make();
  Settled s1, s2, s3;
  Json base{{"jwt", "t"}, {"orgId", "o"}, {"deptId", "d"}};
  Json with_null = base;
  with_null["parentId"] = nullptr;
  Json with_value = base;
  with_value["parentId"] = "";
  d.dispatch("set_department_parent", base, capture(s1));
  d.dispatch("set_department_parent", with_null, capture(s2));
  d.dispatch("set_department_parent", with_value, capture(s3));
  ui_.drain(3);
  EXPECT_EQ(none, 2);
  EXPECT_EQ(s3.result->value(), Json(""));  // the empty string counts as present
}

TEST_F(DispatcherTest, TaskSettlesOnceOnTheUiThreadAndArgumentErrorsSkipTheBody) {
  std::atomic<int> ran = 0;  // bodies run on the runtime's threads
  table_.bind_task("get_account", [&](CommandArgs a, CommandEnv&) -> Task {
    ++ran;
    if (a.str("jwt") == "bad") co_return CommandError{"nope"};
    co_return Json{{"email", a.str("jwt")}};
  });
  auto d = make();
  Settled ok, err, arg;
  ASSERT_TRUE(d.dispatch("get_account", Json{{"jwt", "a@b"}}, capture(ok)));
  ASSERT_TRUE(d.dispatch("get_account", Json{{"jwt", "bad"}}, capture(err)));
  ASSERT_TRUE(d.dispatch("get_account", Json{{"jwt", 1}}, capture(arg)));
  ui_.drain(3);
  EXPECT_EQ(ran, 2);
  for (Settled* s : {&ok, &err, &arg}) {
    EXPECT_EQ(s->calls, 1);
    EXPECT_EQ(s->thread, std::this_thread::get_id());
  }
  EXPECT_EQ(ok.result->value(), (Json{{"email", "a@b"}}));
  EXPECT_EQ(err.result->error().text, "nope");
  EXPECT_EQ(arg.result->error().text,
            "invalid args `jwt` for command `get_account`: expected a string, found a number");
}

TEST_F(DispatcherTest, SlowTasksDoNotBlockEachOtherOrTheWorkers) {
  // 200 tasks on two workers that each wait until all 200 are waiting at
  // once: only tasks that hold no worker while they wait get there.
  constexpr std::size_t kTasks = 200;
  std::mutex m;
  std::vector<std::function<void(int)>> waiting;
  table_.bind_task("get_account", [&](CommandArgs, CommandEnv&) -> Task {
    co_await await_once<int>(
        [&](std::function<void(int)> done) {
          std::vector<std::function<void(int)>> all;
          {
            std::lock_guard lock(m);
            waiting.push_back(std::move(done));
            if (waiting.size() == kTasks) all.swap(waiting);
          }
          for (auto& d : all) d(1);
        },
        0);
    co_return Json(1);
  });
  auto d = make();
  std::vector<Settled> s(kTasks);
  for (auto& x : s) d.dispatch("get_account", Json{{"jwt", ""}}, capture(x));
  ui_.drain(kTasks);
  for (auto& x : s) EXPECT_EQ(x.calls, 1);
}

// Threads start when they are first needed: none at construction, one worker
// on the first use of the context, the others (up to the limit) when every
// running worker is held while new work arrives; the blocking pool on its
// first use.
TEST(TaskRuntimeTest, StartsThreadsOnFirstUseAndAddsWorkersWhenAllAreHeld) {
  // Idle workers would end after their idle period: long enough here.
  TaskRuntime rt(3, 2, {.idle_period = std::chrono::hours(1)});
  EXPECT_EQ(rt.worker_count(), 0u);
  EXPECT_FALSE(rt.blocking_started());
  rt.io();
  EXPECT_EQ(rt.worker_count(), 1u);

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> held = 0, ran = 0;
  auto trivial = [&]() -> asio::awaitable<void> {
    ++ran;
    co_return;
  };
  // Waits up to 10 s (a worker that never starts fails here, not by hanging).
  auto soon = [](auto done) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10); !done();) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
    return true;
  };
  int spawned = 0;
  for (unsigned want = 2; want <= 3; ++want) {
    // Hold every worker running now, then keep handing over work.
    const int before = held;
    asio::post(rt.io(), [&] {
      ++held;
      released.wait();
    });
    ASSERT_TRUE(soon([&] { return held > before; }));
    // One task handed over is enough: the runtime sees it wait unrun.
    rt.spawn(trivial());
    ++spawned;
    EXPECT_TRUE(soon([&] { return rt.worker_count() >= want; })) << want;
  }
  // At the limit, holding every worker adds none.
  asio::post(rt.io(), [&] {
    ++held;
    released.wait();
  });
  ASSERT_TRUE(soon([&] { return held == 3; }));
  for (int i = 0; i < 20; ++i) {
    rt.spawn(trivial());
    ++spawned;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(rt.worker_count(), 3u);
  release.set_value();
  EXPECT_TRUE(soon([&] { return ran == spawned; }));  // every task handed over runs once

  std::promise<std::thread::id> on_pool;
  asio::post(rt.blocking(), [&] { on_pool.set_value(std::this_thread::get_id()); });
  EXPECT_TRUE(rt.blocking_started());
  EXPECT_NE(on_pool.get_future().get(), std::this_thread::get_id());
  rt.shutdown();
  rt.io();  // nothing starts after shutdown
  EXPECT_EQ(rt.worker_count(), 3u);
}

// A task that keeps its worker for good (a read blocked in open() on a pipe
// nobody writes) holds up nothing else, and nobody has to call again for
// that: a task handed over after it, and the answer to a task that was
// already waiting, both run while it still holds the worker, with no call
// into the runtime after theirs.
asio::awaitable<void> hold_worker(std::promise<void>* holding, std::shared_future<void> released) {
  holding->set_value();
  released.wait();
  co_return;
}
asio::awaitable<void> run_once(std::promise<void>* ran) {
  ran->set_value();
  co_return;
}
asio::awaitable<void> wait_then_run(std::promise<std::function<void(int)>>* answer, std::promise<void>* ran) {
  co_await await_once<int>([answer](std::function<void(int)> done) { answer->set_value(std::move(done)); }, 0);
  ran->set_value();
}

TEST(TaskRuntimeTest, AWorkerHeldForGoodHoldsUpNoOtherWork) {
  for (bool answer_to_waiting_task : {false, true}) {
    SCOPED_TRACE(answer_to_waiting_task ? "the answer to a task already waiting" : "a task handed over later");
    std::promise<void> release, holding, ran;
    std::promise<std::function<void(int)>> answer;
    std::future<std::function<void(int)>> answer_f = answer.get_future();
    TaskRuntime rt(2, 1);
    if (answer_to_waiting_task) rt.spawn(wait_then_run(&answer, &ran));
    rt.spawn(hold_worker(&holding, release.get_future().share()));
    holding.get_future().wait();
    if (answer_to_waiting_task) {
      answer_f.get()(1);  // posted to the context, which nobody uses after this
    } else {
      rt.spawn(run_once(&ran));
    }
    // Fails here when the later work waits for a call that never comes.
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    release.set_value();
    rt.shutdown();  // what has not run by now never runs
  }
}

// Waits up to 60 s for a condition (a runtime that never gets there fails
// here, not by hanging).
template <class F>
bool within_a_minute(F done) {
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60); !done();) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

asio::awaitable<void> hold_until(std::atomic<int>* holding, std::shared_future<void> released) {
  ++*holding;
  released.wait();
  co_return;
}

// Workers added while every worker was held end once they have been idle for
// their period, down to one, and the runtime still serves afterwards; but a
// worker does not end while it is the only one free: with the other held, it
// is the one that still sees a timer expire.
TEST(TaskRuntimeTest, WorkersAboveOneEndWhenIdleButNotTheLastFreeOne) {
  TaskRuntime rt(3, 1, {.idle_period = std::chrono::milliseconds(20)});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> holding = 0;
  for (int i = 0; i < 3; ++i) rt.spawn(hold_until(&holding, released));
  ASSERT_TRUE(within_a_minute([&] { return holding == 3; }));
  EXPECT_EQ(rt.worker_count(), 3u);
  release.set_value();
  EXPECT_TRUE(within_a_minute([&] { return rt.worker_count() == 1u; }));
  std::promise<void> ran;
  rt.spawn(run_once(&ran));
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

  // One worker held for good, one free: the free one outlives many idle
  // periods, since nothing queued would bring a worker back for the timer.
  std::promise<void> release2;
  std::atomic<int> holding2 = 0;
  rt.spawn(hold_until(&holding2, release2.get_future().share()));
  ASSERT_TRUE(within_a_minute([&] { return holding2 == 1; }));
  std::promise<void> timer_done;
  rt.spawn([](std::promise<void>* done) -> asio::awaitable<void> {
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(300));
    co_await t.async_wait(asio::use_awaitable);
    done->set_value();
  }(&timer_done));
  EXPECT_EQ(timer_done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  release2.set_value();
}

// The watcher sleeps while nothing is queued, however long a task waits (a
// sign-in waits for minutes), and wakes for what comes in then.
TEST(TaskRuntimeTest, WatcherSleepsWhileNothingIsQueued) {
  TaskRuntime rt(2, 1);
  std::promise<std::function<void(int)>> answer;
  std::future<std::function<void(int)>> answer_f = answer.get_future();
  std::promise<void> ran;
  rt.spawn(wait_then_run(&answer, &ran));
  std::function<void(int)> done = answer_f.get();
  ASSERT_TRUE(within_a_minute([&] { return rt.watcher_asleep(); }));
  const std::uint64_t wakeups = rt.watcher_wakeups();
  // It used to look every 100 ms while a task was alive.
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  EXPECT_EQ(rt.watcher_wakeups(), wakeups);
  EXPECT_TRUE(rt.watcher_asleep());
  done(1);
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

// A backlog gets every worker the runtime may have at once, not one more per
// look: most of a burst's work (its transfers' handshakes and answers) runs
// in handlers the runtime does not see queue, so the part it sees, the
// tasks' starts, may be over after a look or two, and a burst would then run
// on however many workers those looks added: fewer the faster the machine
// starts them.
TEST(TaskRuntimeTest, ABacklogStartsEveryWorkerAtOnce) {
  TaskRuntime rt(4, 1, {.idle_period = std::chrono::hours(1)});
  rt.io();
  ASSERT_EQ(rt.worker_count(), 1u);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> holding = false;
  asio::post(rt.io(), [&holding, released] {
    holding = true;
    released.wait();
  });
  ASSERT_TRUE(within_a_minute([&] { return holding.load(); }));
  std::promise<void> ran;
  std::future<void> ran_f = ran.get_future();
  rt.spawn(run_once(&ran));  // it waits, as the only worker is held
  ASSERT_EQ(ran_f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // The task may run on the first of the new workers before the others have
  // been made; after it nothing more is queued, so only a runtime that
  // started them all for it gets there.
  EXPECT_TRUE(within_a_minute([&] { return rt.worker_count() == 4u; })) << rt.worker_count();
  release.set_value();
}

// A worker that cannot be made (the process is out of threads) is logged,
// and the runtime goes on with the workers it has: the work waiting behind a
// held one runs when it comes back, and a later creation that works adds the
// worker after all.
TEST(TaskRuntimeTest, AWorkerThatCannotBeMadeIsLoggedAndTheRuntimeGoesOn) {
  std::atomic<int> made = 0;
  std::atomic<bool> refuse = true;
  RuntimeTuning tuning{.idle_period = std::chrono::hours(1), .start_thread = [&](std::function<void()> f) {
                         // The first worker and the watcher start; further workers do not while `refuse`.
                         if (made >= 2 && refuse) {
                           throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
                         }
                         ++made;
                         return std::thread(std::move(f));
                       }};
  std::mutex m;
  std::vector<std::string> lines;
  set_log_sink([&](LogLevel, std::string_view target, std::string_view line) {
    std::lock_guard lock(m);
    lines.push_back(std::string(target) + ": " + std::string(line));
  });
  {
    TaskRuntime rt(2, 1, tuning);
    std::promise<void> release;
    std::atomic<int> holding = 0;
    rt.spawn(hold_until(&holding, release.get_future().share()));
    ASSERT_TRUE(within_a_minute([&] { return holding == 1; }));
    std::promise<void> ran;
    std::future<void> ran_f = ran.get_future();
    rt.spawn(run_once(&ran));
    ASSERT_TRUE(within_a_minute([&] {
      std::lock_guard lock(m);
      return !lines.empty();
    }));
    EXPECT_EQ(rt.worker_count(), 1u);
    refuse = false;  // the watcher tries again
    EXPECT_EQ(ran_f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(rt.worker_count(), 2u);
    release.set_value();
  }
  set_log_sink(nullptr);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.size(), 1u) << "one line per run of failures";
  EXPECT_NE(lines[0].find("runtime: cannot start a worker"), std::string::npos) << lines[0];
}

// The thread whose loop hands its spawns over by turns: nothing of a turn's
// spawns starts before the turn's hand-over runs, which takes them all at
// once; a spawn from another thread meanwhile joins them, and without a
// pending turn goes straight to the workers; the next spawn after a turn asks
// for a new one.
TEST(TaskRuntimeTest, SpawnsOfTheLoopThreadGoToTheWorkersOncePerTurn) {
  TaskRuntime rt(2, 1);
  std::vector<std::function<void()>> turns;
  rt.hand_over_on_turns(std::this_thread::get_id(), [&](std::function<void()> f) { turns.push_back(std::move(f)); });
  std::atomic<int> ran = 0;
  auto count = [&]() -> asio::awaitable<void> {
    ++ran;
    co_return;
  };
  for (int i = 0; i < 50; ++i) rt.spawn(count());
  std::thread([&] { rt.spawn(count()); }).join();
  ASSERT_EQ(turns.size(), 1u) << "one turn for the whole burst";
  // The workers are up and idle, yet nothing was handed to them.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(rt.hand_overs(), 0u);
  turns[0]();
  ASSERT_TRUE(within_a_minute([&] { return ran == 51; }));
  EXPECT_EQ(rt.hand_overs(), 1u);

  std::thread([&] { rt.spawn(count()); }).join();
  ASSERT_TRUE(within_a_minute([&] { return ran == 52; }));
  EXPECT_EQ(turns.size(), 1u);
  rt.spawn(count());
  ASSERT_EQ(turns.size(), 2u);
  turns[1]();
  EXPECT_TRUE(within_a_minute([&] { return ran == 53; }));
  EXPECT_EQ(rt.hand_overs(), 3u);
}

TEST(TaskRuntimeTest, DefaultLimitIsOneWorkerPerProcessorFromTwoToSix) {
  struct Case {
    unsigned processors, workers;
  };
  for (const Case& c : {Case{0, 2}, Case{1, 2}, Case{2, 2}, Case{4, 4}, Case{6, 6}, Case{8, 6}, Case{64, 6}}) {
    EXPECT_EQ(worker_limit_for(c.processors), c.workers) << c.processors << " processors";
  }
  TaskRuntime rt;
  EXPECT_EQ(rt.worker_limit(), default_worker_limit());
  EXPECT_EQ(rt.worker_count(), 0u);
}

// A process held to a few processors (taskset, a container's share) counts
// only those, not every processor of the machine. Made on a thread of its
// own, whose processors are narrowed, so the test's thread keeps its own.
TEST(TaskRuntimeTest, DefaultLimitCountsTheProcessorsThisProcessMayRunOn) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> cpus;
  for (int i = 0; i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(i, &allowed)) cpus.push_back(i);
  }
  for (const std::size_t n : {std::size_t{1}, std::size_t{3}}) {
    if (n > cpus.size()) continue;
    unsigned limit = 0;
    std::thread([&] {
      cpu_set_t few;
      CPU_ZERO(&few);
      for (std::size_t i = 0; i < n; ++i) CPU_SET(cpus[i], &few);
      ASSERT_EQ(::sched_setaffinity(0, sizeof few, &few), 0);
      limit = TaskRuntime().worker_limit();
    }).join();
    EXPECT_EQ(limit, worker_limit_for(static_cast<unsigned>(n))) << n << " processors allowed";
  }
}

}  // namespace
}  // namespace ornave

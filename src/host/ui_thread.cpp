#include "host/ui_thread.h"

#include <glib.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/runtime.h"

namespace ornave::host {
namespace {

using Jobs = std::vector<std::function<void()>>;

// Lives for the whole process, like its source: work may still be posted
// while the program is ending.
struct UiQueue {
  std::mutex m;
  Jobs pending;
  std::atomic<bool> armed{false};  // pending is non-empty and the loop was woken
  std::atomic<unsigned long> wakeups{0};
};

UiQueue& queue_state() {
  static auto* q = new UiQueue;
  return *q;
}

gboolean queue_prepare(GSource*, gint* timeout) {
  *timeout = -1;
  return queue_state().armed.load(std::memory_order_acquire);
}

gboolean queue_check(GSource*) { return queue_state().armed.load(std::memory_order_acquire); }

gboolean queue_dispatch(GSource*, GSourceFunc, gpointer) {
  UiQueue& q = queue_state();
  Jobs batch;
  {
    std::lock_guard lock(q.m);
    batch.swap(q.pending);
    q.armed.store(false, std::memory_order_release);
  }
  // What is posted while these run waits for the next turn, so a long burst
  // does not starve input and drawing.
  for (auto& f : batch) f();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs queue_funcs = {queue_prepare, queue_check, queue_dispatch, nullptr, nullptr, nullptr};

// The one source, attached on first post. It may recurse: a job that spins a
// nested main loop must not hold back every later answer.
void attach_source() {
  static const bool attached = [] {
    GSource* s = g_source_new(&queue_funcs, sizeof(GSource));
    g_source_set_priority(s, G_PRIORITY_DEFAULT);
    g_source_set_can_recurse(s, TRUE);
    g_source_set_static_name(s, "ornave ui queue");
    g_source_attach(s, g_main_context_default());
    g_source_unref(s);  // the context keeps it
    return true;
  }();
  (void)attached;
}

}  // namespace

void post_to_ui(std::function<void()> f) {
  if (g_main_context_is_owner(g_main_context_default())) {
    f();
    return;
  }
  post_to_ui_later(std::move(f));
}

void post_to_ui_later(std::function<void()> f) {
  attach_source();
  UiQueue& q = queue_state();
  bool wake;
  {
    std::lock_guard lock(q.m);
    q.pending.push_back(std::move(f));
    wake = !q.armed.exchange(true, std::memory_order_acq_rel);
  }
  if (wake) {
    q.wakeups.fetch_add(1, std::memory_order_relaxed);
    g_main_context_wakeup(g_main_context_default());
  }
}

void hand_over_on_ui_turns(TaskRuntime& runtime) {
  runtime.hand_over_on_turns(std::this_thread::get_id(),
                             [](std::function<void()> f) { post_to_ui_later(std::move(f)); });
}

unsigned long ui_wakeups() { return queue_state().wakeups.load(std::memory_order_relaxed); }

}  // namespace ornave::host

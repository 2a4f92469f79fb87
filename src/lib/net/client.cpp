// The asynchronous client: a few curl multi handles per io_context (an asio
// service), each with its own transfer driver; a client is bound to one of
// them for its life, and the clients are spread over them so that the
// handshakes of many calls at once run on several workers. libcurl tells a
// driver which sockets to watch (SOCKETFUNCTION) and when to wake it
// (TIMERFUNCTION); we watch them with stream_descriptor waits and a
// steady_timer on the driver's strand, so a multi handle is only ever
// touched by one handler at a time and no thread sits waiting for the
// network.
//
// Sharing a multi handle shares the loaded CA store that libcurl keeps there
// (parsed once per driver, not once per call). Connections are not shared:
// each Client has a connection cache of its own (a curl share), so the
// requests of one call may reuse a connection and no call takes another's.
// TLS sessions are kept per request only.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/async_result.hpp>
#include <asio/bind_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/net/answer_budget.h"
#include "lib/net/content_length.h"
#include "lib/net/http.h"
#include "lib/net/transfer.h"
#include "lib/runtime.h"

namespace ornave::net {
namespace {

// A move-only completion handler behind a virtual call (asio 1.22 has no
// any_completion_handler).
struct Completion {
  virtual ~Completion() = default;
  virtual void post() = 0;
};
template <class Handler>
struct CompletionOf final : Completion {
  explicit CompletionOf(Handler&& h) : handler(std::move(h)) {}
  // Resumes the waiting coroutine on its own executor, never inside our
  // multi-handle processing.
  void post() override { asio::post(std::move(handler)); }
  Handler handler;
};

// The process's open descriptors, without the one the listing itself uses.
std::unordered_set<int> open_descriptors() {
  std::unordered_set<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) fds.insert(fd);
  }
  ::closedir(dir);
  return fds;
}

// A multi handle makes a descriptor pair of its own (to be woken from other
// threads) without close-on-exec, and would leave both ends to every process
// started later: the web view's, for one. The descriptors that appear while
// it is made get close-on-exec. Drivers are made one at a time, so none of
// ours is made meanwhile; a descriptor another thread opens in that moment
// only loses its place in a later exec, which nothing here relies on.
CURLM* make_multi_handle() {
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  const std::unordered_set<int> before = open_descriptors();
  CURLM* multi = curl_multi_init();
  for (int fd : open_descriptors()) {
    if (before.contains(fd)) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  return multi;
}

struct Pending {
  std::shared_ptr<detail::Transfer> transfer;
  std::unique_ptr<Completion> done;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  // The idle limit: libcurl is only woken for sockets and its own timers, so
  // a connection where nothing happens needs a clock of its own.
  std::shared_ptr<asio::steady_timer> watchdog;
};

struct Socket {
  Socket(asio::io_context& io, int fd, bool ours) : sd(io, fd), owned(ours) {}
  // The descriptor belongs to libcurl (or to close_cb): asio must never close it.
  ~Socket() {
    if (sd.is_open()) sd.release();
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  asio::posix::stream_descriptor sd;
  bool owned;    // opened through our OPENSOCKETFUNCTION, closed by us
  int want = 0;  // CURL_POLL_IN / _OUT / _INOUT
  bool reading = false, writing = false;
  bool gone = false;
};

}  // namespace

struct Client::Impl : std::enable_shared_from_this<Client::Impl> {
  explicit Impl(asio::io_context& ctx) : io(ctx), strand(asio::make_strand(ctx)), timer(ctx) {
    detail::ensure_curl();
    multi = make_multi_handle();
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Impl::socket_cb);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Impl::timer_cb);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
  }
  ~Impl() {
    closed = true;
    for (auto& [easy, p] : pending) curl_multi_remove_handle(multi, easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    for (auto& [fd, s] : sockets) {
      s->gone = true;
      asio::error_code ec;
      s->sd.cancel(ec);
      s->sd.release();
      if (s->owned) ::close(fd);
    }
  }

  asio::io_context& io;
  asio::strand<asio::io_context::executor_type> strand;
  CURLM* multi = nullptr;
  asio::steady_timer timer;
  std::unordered_map<int, std::shared_ptr<Socket>> sockets;
  std::unordered_map<CURL*, Pending> pending;
  bool closed = false;
  // The live clients bound to this driver: what new clients are spread by.
  std::atomic<unsigned> clients{0};

  // --- transfers (on the strand) ---

  void start(Pending p) {
    detail::Transfer& t = *p.transfer;
    if (closed || !detail::prepare_hop(t)) {
      if (!t.error) t.error = HttpError{FailureKind::Send, "error sending request for url (" + t.req.url + ")"};
      p.done->post();
      return;
    }
    add(std::move(p));
  }

  void add(Pending p) {
    CURL* e = p.transfer->easy;
    if (p.transfer->share != nullptr) curl_easy_setopt(e, CURLOPT_SHARE, p.transfer->share);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Impl::open_cb);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Impl::close_cb);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
    pending.emplace(e, std::move(p));
    if (curl_multi_add_handle(multi, e) != CURLM_OK) {
      auto node = pending.extract(e);
      node.mapped().transfer->error = HttpError{
          FailureKind::Send, "error sending request for url (" + node.mapped().transfer->req.url + ")"};
      node.mapped().done->post();
      return;
    }
    watch(e);
  }

  // Wakes when the transfer would have gone the idle limit without a byte, or
  // its reader's hold its limit; ends it if it has, else looks again at the
  // new deadline. A held transfer is ended here, not through its reader: the
  // piece it holds may never be offered again.
  void watch(CURL* e) {
    auto it = pending.find(e);
    if (it == pending.end()) return;
    const detail::Transfer& t = *it->second.transfer;
    if (t.options.limits.idle.count() <= 0) return;
    std::shared_ptr<asio::steady_timer> w = it->second.watchdog;
    w->expires_at(detail::next_look(t, std::chrono::steady_clock::now()));
    w->async_wait(asio::bind_executor(strand, [self = shared_from_this(), e, w](const asio::error_code& ec) {
      if (ec || self->closed) return;
      auto found = self->pending.find(e);
      if (found == self->pending.end() || found->second.watchdog != w) return;
      detail::Transfer& stalled = *found->second.transfer;
      if (!detail::past_idle_limit(stalled, std::chrono::steady_clock::now())) {
        self->watch(e);
        return;
      }
      stalled.stalled = true;
      curl_multi_remove_handle(self->multi, e);
      auto node = self->pending.extract(found);
      detail::finish_hop(stalled, CURLE_OPERATION_TIMEDOUT);
      node.mapped().done->post();
    }));
  }

  void drain() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* e = msg->easy_handle;
      CURLcode code = msg->data.result;
      curl_multi_remove_handle(multi, e);
      auto node = pending.extract(e);
      if (node.empty()) continue;
      Pending p = std::move(node.mapped());
      p.watchdog->cancel();
      if (detail::finish_hop(*p.transfer, code) == detail::HopEnd::FollowRedirect && detail::prepare_hop(*p.transfer)) {
        add(std::move(p));
      } else {
        p.done->post();
      }
    }
  }

  // Lets a transfer that its reader held back go on; the held piece is
  // offered again from inside curl_easy_pause.
  void resume(detail::Transfer& t) {
    if (closed || !t.held || t.easy == nullptr || pending.find(t.easy) == pending.end()) return;
    t.held = false;
    t.last_progress = std::chrono::steady_clock::now();
    curl_easy_pause(t.easy, CURLPAUSE_CONT);
    drain();
  }

  void act(int fd, int events) {
    int running = 0;
    curl_multi_socket_action(multi, fd, events, &running);
    drain();
  }

  // --- sockets ---

  void arm(const std::shared_ptr<Socket>& s) {
    if (s->gone || closed) return;
    auto self = shared_from_this();
    const int fd = s->sd.native_handle();
    if ((s->want & CURL_POLL_IN) && !s->reading) {
      s->reading = true;
      s->sd.async_wait(asio::posix::stream_descriptor::wait_read,
                       asio::bind_executor(strand, [self, s, fd](const asio::error_code& ec) {
                         s->reading = false;
                         if (s->gone) return;
                         if (ec != asio::error::operation_aborted && (s->want & CURL_POLL_IN)) {
                           self->act(fd, ec ? CURL_CSELECT_ERR : CURL_CSELECT_IN);
                         }
                         self->arm(s);
                       }));
    }
    if ((s->want & CURL_POLL_OUT) && !s->writing) {
      s->writing = true;
      s->sd.async_wait(asio::posix::stream_descriptor::wait_write,
                       asio::bind_executor(strand, [self, s, fd](const asio::error_code& ec) {
                         s->writing = false;
                         if (s->gone) return;
                         if (ec != asio::error::operation_aborted && (s->want & CURL_POLL_OUT)) {
                           self->act(fd, ec ? CURL_CSELECT_ERR : CURL_CSELECT_OUT);
                         }
                         self->arm(s);
                       }));
    }
  }

  static curl_socket_t open_cb(void* user, curlsocktype purpose, curl_sockaddr* addr) {
    auto* self = static_cast<Impl*>(user);
    if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
    int fd = ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    try {
      self->sockets[fd] = std::make_shared<Socket>(self->io, fd, true);
    } catch (const std::exception&) {
      ::close(fd);
      return CURL_SOCKET_BAD;
    }
    return fd;
  }

  static int close_cb(void* user, curl_socket_t fd) {
    auto* self = static_cast<Impl*>(user);
    auto it = self->sockets.find(fd);
    if (it != self->sockets.end()) {
      auto s = it->second;
      self->sockets.erase(it);
      s->gone = true;
      asio::error_code ec;
      s->sd.cancel(ec);
      s->sd.release();
    }
    return ::close(fd);
  }

  static int socket_cb(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto* self = static_cast<Impl*>(user);
    auto it = self->sockets.find(fd);
    std::shared_ptr<Socket> s;
    if (it != self->sockets.end()) {
      s = it->second;
    } else if (what != CURL_POLL_REMOVE) {
      // A descriptor libcurl opened itself (the resolver's wake-up pair).
      s = std::make_shared<Socket>(self->io, fd, false);
      self->sockets[fd] = s;
    } else {
      return 0;
    }
    if (what == CURL_POLL_REMOVE) {
      s->want = 0;
      asio::error_code ec;
      s->sd.cancel(ec);
      if (!s->owned) {
        s->gone = true;
        s->sd.release();
        self->sockets.erase(fd);
      }
      return 0;
    }
    s->want = what;
    self->arm(s);
    return 0;
  }

  static int timer_cb(CURLM*, long timeout_ms, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (self->closed) return 0;
    if (timeout_ms < 0) {
      self->timer.cancel();
      return 0;
    }
    self->timer.expires_after(std::chrono::milliseconds(timeout_ms));
    self->timer.async_wait(
        asio::bind_executor(self->strand, [self = self->shared_from_this()](const asio::error_code& ec) {
          if (!ec && !self->closed) self->act(CURL_SOCKET_TIMEOUT, 0);
        }));
    return 0;
  }

  // --- one exchange as an awaitable ---

  asio::awaitable<void> run(std::shared_ptr<detail::Transfer> t) {
    auto self = shared_from_this();
    return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [self, t](auto handler) mutable {
          using H = decltype(handler);
          Pending p{t, std::make_unique<CompletionOf<H>>(std::move(handler)), asio::make_work_guard(self->io),
                    std::make_shared<asio::steady_timer>(self->io)};
          asio::post(self->strand,
                     [self, p = std::make_shared<Pending>(std::move(p))]() mutable { self->start(std::move(*p)); });
        },
        asio::use_awaitable);
  }

  // Drops every wait, so the last handler holding the Impl lets it go. The
  // transfers still under way go too, with the waiting calls they would
  // have resumed: a call holds its client, the client holds this driver, so
  // a call left waiting here would keep both alive for good.
  void close() {
    closed = true;
    timer.cancel();
    std::unordered_map<CURL*, Pending> dropped;
    dropped.swap(pending);
    for (auto& [easy, p] : dropped) {
      p.watchdog->cancel();
      curl_multi_remove_handle(multi, easy);
    }
    for (auto& [fd, s] : sockets) {
      s->want = 0;
      asio::error_code ec;
      s->sd.cancel(ec);
    }
  }
};

namespace {

// The io_context's transfer drivers, all made with the service: each multi
// handle holds descriptors of its own, and a process that has served a burst
// should hold no more than before it. A new client goes to the driver with
// the fewest clients, the first among equals, so calls that come one at a
// time all use the first driver (and load the trust store once) and a burst
// is spread over all of them. They live as long as the io_context; on the
// context's shutdown every wait is dropped, and the last handler holding a
// driver frees it.
class MultiService final : public asio::execution_context::service {
 public:
  using key_type = MultiService;
  static inline asio::execution_context::id id;
  // As many as the runtime has workers: a burst's handshakes take most of
  // their time in TLS on the driver that runs them, a driver runs on one
  // worker at a time, and one client kept busy never holds up every other.
  explicit MultiService(asio::execution_context& ctx) : service(ctx) {
    const unsigned n = default_worker_limit();
    for (unsigned i = 0; i < n; ++i) {
      drivers_.push_back(std::make_shared<Client::Impl>(static_cast<asio::io_context&>(ctx)));
    }
  }

  // The driver the new client is bound to, with the client counted; null
  // once the context is shutting down.
  std::shared_ptr<Client::Impl> bind() {
    std::lock_guard lock(m_);
    std::shared_ptr<Client::Impl> best;
    for (const auto& d : drivers_) {
      if (!best || d->clients.load(std::memory_order_relaxed) < best->clients.load(std::memory_order_relaxed)) best = d;
    }
    if (best) best->clients.fetch_add(1, std::memory_order_relaxed);
    return best;
  }

  void shutdown() override {
    std::vector<std::shared_ptr<Client::Impl>> drivers;
    {
      std::lock_guard lock(m_);
      drivers.swap(drivers_);
    }
    for (auto& d : drivers) d->close();
  }

 private:
  std::mutex m_;
  std::vector<std::shared_ptr<Client::Impl>> drivers_;
};

// A client's connection cache. Its easy handles may be cleaned up on the
// caller's thread while the driver uses another, hence the locks.
struct ConnectionCache {
  CURLSH* share = curl_share_init();
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<ConnectionCache*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<ConnectionCache*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

// Frees a connection cache while its driver is alive: closing the cached
// connections calls back into the driver. Also when the job posted to the
// driver's strand is dropped unrun, as the context shuts down.
struct CacheCleanup {
  CacheCleanup(std::shared_ptr<Client::Impl> d, ConnectionCache* c) : driver(std::move(d)), cache(c) {}
  std::shared_ptr<Client::Impl> driver;
  ConnectionCache* cache;
  ~CacheCleanup() {
    if (curl_share_cleanup(cache->share) == CURLSHE_OK) delete cache;
  }
  CacheCleanup(const CacheCleanup&) = delete;
  CacheCleanup& operator=(const CacheCleanup&) = delete;
};

std::shared_ptr<ConnectionCache> make_connection_cache(const std::shared_ptr<Client::Impl>& impl) {
  auto* cache = new ConnectionCache;
  if (cache->share != nullptr) {
    curl_share_setopt(cache->share, CURLSHOPT_LOCKFUNC, &ConnectionCache::lock);
    curl_share_setopt(cache->share, CURLSHOPT_UNLOCKFUNC, &ConnectionCache::unlock);
    curl_share_setopt(cache->share, CURLSHOPT_USERDATA, cache);
    curl_share_setopt(cache->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  // The cache goes on the driver's strand, and not at all once the driver
  // is gone (its sockets were closed with it). A closed driver runs nothing
  // on its strand any more, and no worker is left to race with: the cache
  // goes at once.
  return std::shared_ptr<ConnectionCache>(cache, [w = std::weak_ptr<Client::Impl>(impl)](ConnectionCache* c) {
    if (c->share == nullptr) {
      delete c;
      return;
    }
    auto driver = w.lock();
    if (!driver) return;
    auto job = std::make_unique<CacheCleanup>(driver, c);
    if (driver->closed) return;
    asio::post(driver->strand, [job = std::move(job)]() mutable { job.reset(); });
  });
}

void use_connections(detail::Transfer& t, const std::shared_ptr<void>& cache) {
  t.share = static_cast<ConnectionCache*>(cache.get())->share;
  t.share_owner = cache;
}

// What lets a held transfer go on. Weak on both sides: the function may
// outlive the transfer and the driver.
Resume paced_resume(const std::shared_ptr<Client::Impl>& impl, const std::shared_ptr<detail::Transfer>& t) {
  return [w = std::weak_ptr<Client::Impl>(impl), wt = std::weak_ptr<detail::Transfer>(t)] {
    auto driver = w.lock();
    if (!driver) return;
    asio::post(driver->strand, [driver, wt] {
      if (auto held = wt.lock()) driver->resume(*held);
    });
  };
}

// A body held whole as it arrives, with its share of the budget. When there
// is no room it holds its transfer back until the budget wakes it, at most
// the transfer's hold limit.
struct HeldBody {
  explicit HeldBody(std::size_t bound) : max_body(bound) {}

  // Room for what the body will hold once `piece` is in: the announced
  // length at once, else twice what it has, never more than the bound.
  Pace take(std::string_view piece, const Resume& resume) {
    const std::size_t need = body.size() + piece.size();
    if (need > body.capacity()) {
      const std::size_t room = std::max(need, std::min(std::max(body.capacity() * 2, announced), max_body));
      if (!share->budget->take(*share, room - body.capacity(), resume)) return Pace::Hold;
      body.reserve(room);
    }
    body.append(piece);
    return Pace::Take;
  }

  const std::size_t max_body;
  std::size_t announced = 0;
  std::string body;
  std::shared_ptr<BodyShare> share = std::make_shared<BodyShare>();
};

}  // namespace

Client::Client(asio::io_context& io, ClientOptions options)
    : impl_(asio::use_service<MultiService>(io).bind()), options_(std::move(options)),
      connections_(make_connection_cache(impl_)) {}

// Transfers in flight hold the driver themselves and finish on their own.
Client::~Client() {
  if (impl_) impl_->clients.fetch_sub(1, std::memory_order_relaxed);
}

asio::awaitable<Result<Response, HttpError>> Client::send(Request request) {
  // A held body always has a bound; only a reader of its own may go without.
  if (request.max_body == kStreamedWithoutBound) co_return HttpError{FailureKind::Builder, "builder error"};
  auto held = std::make_shared<HeldBody>(request.max_body);
  auto t = std::make_shared<detail::Transfer>();
  t->req = std::move(request);
  t->options = options_;
  t->hold_limit = options_.limits.idle;
  use_connections(*t, connections_);
  // The body comes through a paced reader, which pauses the transfer while
  // the budget has no room for it.
  t->on_head = [held](const Response& head) {
    held->announced = std::min(content_length(head).value_or(0), held->max_body);
    return true;
  };
  t->on_paced = [held](std::string_view piece, const Resume& resume) { return held->take(piece, resume); };
  t->resume = paced_resume(impl_, t);
  co_await impl_->run(t);
  if (t->error) co_return std::move(*t->error);
  t->resp.body = std::move(held->body);
  t->resp.body_share = held->share;
  co_return std::move(t->resp);
}

asio::awaitable<Result<Response, HttpError>> Client::stream(Request request,
                                                            std::function<bool(const Response&)> on_head,
                                                            std::function<bool(std::string_view)> on_data) {
  auto t = std::make_shared<detail::Transfer>();
  t->req = std::move(request);
  t->options = options_;
  use_connections(*t, connections_);
  // A stream never holds its body, whatever its reader left out.
  t->on_head = on_head ? std::move(on_head) : [](const Response&) { return true; };
  t->on_data = on_data ? std::move(on_data) : [](std::string_view) { return true; };
  co_await impl_->run(t);
  if (t->error) co_return std::move(*t->error);
  t->resp.body.clear();
  co_return std::move(t->resp);
}

asio::awaitable<Result<Response, HttpError>> Client::stream_paced(
    Request request, std::function<bool(const Response&)> on_head,
    std::function<Pace(std::string_view, const Resume&)> on_data) {
  auto t = std::make_shared<detail::Transfer>();
  t->req = std::move(request);
  t->options = options_;
  use_connections(*t, connections_);
  t->on_head = on_head ? std::move(on_head) : [](const Response&) { return true; };
  t->on_paced = on_data ? std::move(on_data) : [](std::string_view, const Resume&) { return Pace::Take; };
  t->resume = paced_resume(impl_, t);
  co_await impl_->run(t);
  if (t->error) co_return std::move(*t->error);
  t->resp.body.clear();
  co_return std::move(t->resp);
}

}  // namespace ornave::net

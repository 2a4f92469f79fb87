/*
 * Runs a TLS server on one background thread. After the handshake a connection's request head
 * decides whether it gets a single HTTPS answer or becomes a WebSocket. On a socket, a text frame
 * is parsed, recorded and turned by plan() into a list of replies, which answer() sends in order.
 * Conversations and histories are used on that thread alone and need no lock, while the data that
 * test threads read is guarded by mu. drop_all() and push() post their work to the same thread, so
 * sockets are touched there.
 */
#include "fake_service/worker_socket.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <map>
#include <mutex>
#include <thread>

#include "fake_service/http_codec.h"
#include "fake_service/test_ca.h"
#include "fake_service/worker_files.h"

namespace ornave::testing {

using asio::ip::tcp;
using Stream = asio::ssl::stream<tcp::socket>;
using nlohmann::json;

WorkerScript WorkerScript::from_json(const json& j) {
  WorkerScript s;
  // Anything but an object leaves the defaults, and below a member of the wrong type is passed
  // over, so a scenario may name just what it changes.
  if (!j.is_object()) return s;
  if (j.contains("reply") && j["reply"].is_string()) s.reply = j["reply"].get<std::string>();
  // 0 is raised to 1: with size 0, pieces() would give an empty piece and then the whole text in
  // one. A negative number is not unsigned and keeps the default.
  if (j.contains("chunk_size") && j["chunk_size"].is_number_unsigned())
    s.chunk_size = std::max<std::size_t>(1, j["chunk_size"].get<std::size_t>());
  if (j.contains("chunk_delay_ms") && j["chunk_delay_ms"].is_number_unsigned())
    s.chunk_delay = std::chrono::milliseconds(j["chunk_delay_ms"].get<unsigned>());
  if (j.contains("refuse") && j["refuse"].is_boolean()) s.refuse = j["refuse"].get<bool>();
  if (j.contains("onboarding") && j["onboarding"].is_object()) s.onboarding = j["onboarding"];
  return s;
}

namespace {

std::string accept_key(const std::string& key) {
  // The fixed GUID of the WebSocket handshake (RFC 6455). The client computes the same Base64 of
  // the SHA-1 from the key it sent and drops the connection when the two differ.
  const std::string in = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(in.data()), in.size(), digest.data());
  // The 20-byte digest becomes 28 Base64 characters, and EVP_EncodeBlock adds a NUL that its
  // return value does not count.
  std::array<unsigned char, 64> out{};
  const int n = EVP_EncodeBlock(out.data(), digest.data(), static_cast<int>(digest.size()));
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
}

// One unmasked server frame.
std::string frame(unsigned char opcode, const std::string& payload) {
  std::string f;
  // The high bit marks the final fragment, so a message is sent whole in one frame; text (0x1)
  // gives 0x81.
  f.push_back(static_cast<char>(0x80 | opcode));
  const std::size_t n = payload.size();
  // The length takes the shortest of three forms. 125 fits in the second byte; 300 is 0x012C and
  // goes out as 126, 0x01, 0x2C; from 65536 on, 127 is followed by eight bytes, highest first.
  if (n < 126) {
    f.push_back(static_cast<char>(n));
  } else if (n <= 0xffff) {
    f.push_back(static_cast<char>(126));
    f.push_back(static_cast<char>((n >> 8) & 0xff));
    f.push_back(static_cast<char>(n & 0xff));
  } else {
    f.push_back(static_cast<char>(127));
    for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  }
  return f + payload;
}

// Splits at code-point boundaries so that every piece is valid UTF-8.
std::vector<std::string> pieces(const std::string& text, std::size_t size) {
  std::vector<std::string> out;
  std::string cur;
  std::size_t points = 0;
  for (unsigned char c : text) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so a byte of another form begins a code
    // point.
    const bool starts_point = (c & 0xC0) != 0x80;
    // The cut waits for the next code point to begin, so the last one keeps its trailing bytes.
    // With size 2, "a한b" gives "a한" and "b".
    if (starts_point && points == size) {
      out.push_back(cur);
      cur.clear();
      points = 0;
    }
    if (starts_point) ++points;
    cur.push_back(static_cast<char>(c));
  }
  // The rest may be shorter than size. An empty text gives no pieces at all, which first_points()
  // has to allow for.
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// The first `count` code points of `text`: a cut by bytes could end inside
// a sequence, and such a title cannot be sent as JSON.
std::string first_points(const std::string& text, std::size_t count) {
  // A text of up to count code points comes back whole as the first piece.
  const std::vector<std::string> p = pieces(text, count);
  return p.empty() ? std::string() : p.front();
}

// The workspace a socket belongs to: the fake service issues "wt-" + its id.
std::string token_workspace(const std::string& token) { return token.rfind("wt-", 0) == 0 ? token.substr(3) : token; }

}  // namespace

// State shared by the connection coroutines and the public methods. io stands before acceptor
// because the acceptor is built from it.
struct FakeWorker::Impl {
  WorkerScript script;
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::thread thread;
  unsigned short port = 0;

  mutable std::mutex mu;
  json received = json::array();
  std::vector<std::string> token_log;
  std::size_t opened_count = 0;
  // Weak, because serve() owns the stream for as long as the connection lasts. Ended connections
  // simply expire here and are skipped by push() and drop_all().
  std::vector<std::weak_ptr<Stream>> open;
  // Conversations made by this worker, by workspace: [{id, title}...].
  std::map<std::string, json> conversations;
  std::map<std::string, json> histories;
  // One counter serves conversation and stream ids: a first streamed chat gets "c1" and its stream
  // "s2".
  int serial = 0;
  WorkerFiles files;

  asio::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket s = co_await acceptor.async_accept(asio::use_awaitable);
      // Each connection runs in its own coroutine, so the loop can accept the next one while
      // earlier ones are still talking.
      asio::co_spawn(io, serve(std::make_shared<Stream>(std::move(s), tls)), asio::detached);
    }
  }

  struct Out {
    json frame;
    bool pause_after = false;
  };

  // What the worker sends back for one frame of the page (no coroutine
  // here: the frames are built first, then sent in order).
  json& list_of(const std::string& ws) {
    // operator[] creates a null value for a new workspace. It is made an array so that convo_list
    // sends [] and not null.
    json& list = conversations[ws];
    if (!list.is_array()) list = json::array();
    return list;
  }

  // Updates the stored conversation and builds the whole reply in one go; the waiting between
  // frames is left to answer(). The history therefore holds the full assistant text before the
  // first piece is sent.
  std::vector<Out> plan_chat(const json& m, const std::string& ws) {
    std::vector<Out> out;
    std::string convo = m.value("conversationId", std::string());
    const std::string text = m.value("text", std::string());
    if (convo.empty()) {
      // The worker files reports under ids of their own prefix.
      convo = (text.rfind("/report ", 0) == 0 ? "nc_" : "c") + std::to_string(++serial);
      list_of(ws).push_back({{"id", convo}, {"title", first_points(text, 40)}});
      out.push_back({{{"type", "convo_created"}, {"id", convo}}});
    }
    // An id that this worker did not issue gets a history too, but no entry in the workspace's
    // list, since that is made for new chats.
    json& hist = histories[convo];
    if (!hist.is_array()) hist = json::array();
    // Stored before the scripted texts are looked at, so "/approval" and "/error" leave a user
    // message without an assistant one.
    hist.push_back({{"role", "user"}, {"text", text}});
    if (text == "/approval") {
      // The agent asks before acting on the user's PC: the pending list
      // first, then the request that opens the dialog.
      const json item = {{"id", "apr-1"}, {"summary", "Copy the invoices\nto the shared drive"}, {"dept", "Finance"}};
      out.push_back({{{"type", "approval_pending"}, {"items", json::array({item})}}});
      out.push_back({{{"type", "approval_request"}, {"id", item["id"]}, {"summary", item["summary"]}}});
      return out;
    }
    if (text == "/error") {
      out.push_back({{{"type", "error"}, {"message", "scripted failure"}}});
      return out;
    }
    out.push_back({{{"type", "agent_step"}, {"conversationId", convo}, {"text", "답변을 준비하는 중"}}, true});
    if (text == "/whole") {
      out.push_back({{{"type", "chat"}, {"conversationId", convo}, {"text", script.reply}}});
    } else {
      // The pieces and the closing chunk share this id, which ties them into one message.
      const std::string stream_id = "s" + std::to_string(++serial);
      // With chunk_size 8, a reply of 20 code points goes out as pieces of 8, 8 and 4, followed by
      // the done chunk, which has no delta.
      for (const std::string& piece : pieces(script.reply, script.chunk_size)) {
        out.push_back({{{"type", "chat_chunk"},
                        {"conversationId", convo},
                        {"streamId", stream_id},
                        {"delta", piece},
                        {"from", "ORNAVE"}},
                       true});
      }
      out.push_back({{{"type", "chat_chunk"}, {"conversationId", convo}, {"streamId", stream_id}, {"done", true}}});
    }
    hist.push_back({{"role", "assistant"}, {"text", script.reply}});
    if (m.value("deptId", std::string()) == "__onboarding__") {
      // Frames listed under the exact text win; "*" is tried when there are none.
      auto frames = script.onboarding.find(text);
      if (frames == script.onboarding.end()) frames = script.onboarding.find("*");
      if (frames != script.onboarding.end() && frames->is_array()) {
        // Taken by value: the conversation id is written into the copy, and the script stays
        // unchanged for the next message.
        for (json f : *frames) {
          // Setting a member by name throws on a value such as a number or a string, so such
          // entries are passed over.
          if (!f.is_object()) continue;
          f["conversationId"] = convo;
          out.push_back({std::move(f)});
        }
      }
    }
    return out;
  }

  // Chooses the replies by the frame's type. A member of the wrong JSON type makes value() throw;
  // serve() catches that and the connection ends.
  std::vector<Out> plan(const json& m, const std::string& ws) {
    const std::string type = m.value("type", std::string());
    // The four opening braces are the vector, its Out, the JSON object and that object's first
    // pair.
    if (type == "ping") return {{{{"type", "pong"}}}};
    if (type == "register") return {{{{"type", "hello"}, {"status", {{"desktopOnline", false}}}}}};
    if (type == "convo_list") return {{{{"type", "convo_list"}, {"conversations", list_of(ws)}}}};
    if (type == "convo_history") {
      const std::string id = m.value("conversationId", std::string());
      auto it = histories.find(id);
      // An unknown conversation is answered with an empty message list, not with an error.
      return {{{{"type", "convo_history"},
                {"conversationId", id},
                {"messages", it == histories.end() ? json::array() : it->second}}}};
    }
    if (type == "chat") return plan_chat(m, ws);
    if (type == "convo_rename" || type == "convo_delete") {
      const std::string id = m.value("conversationId", std::string());
      json& list = list_of(ws);
      // The list is rebuilt by moving over the entries to keep: a deleted one is just left behind,
      // a renamed one gets its title first and keeps its place. An unknown id leaves the list as
      // it was.
      json kept = json::array();
      for (json& c : list) {
        if (c.value("id", std::string()) != id) {
          kept.push_back(std::move(c));
        } else if (type == "convo_rename") {
          c["title"] = m.value("title", std::string());
          kept.push_back(std::move(c));
        }
      }
      // list is a reference into conversations, so this stores the result as well as feeding the
      // answer below.
      list = std::move(kept);
      if (type == "convo_delete") histories.erase(id);
      return {{{{"type", "convo_list"}, {"conversations", list}}}};
    }
    // A decision settles the only scripted request: nothing is pending then.
    if (type == "approval_decision") return {{{{"type", "approval_pending"}, {"items", json::array()}}}};
    // Other types get no answer, though serve() has already recorded the frame.
    return {};
  }

  asio::awaitable<void> answer(Stream& s, const json& m, const std::string& ws) {
    // The list is complete before the first write, so nothing that happens during the pauses
    // changes this reply.
    for (const Out& o : plan(m, ws)) {
      // Kept in a local because asio::buffer does not own the bytes, which must stay in place
      // until the write has finished.
      std::string f = frame(0x1, o.frame.dump());
      co_await asio::async_write(s, asio::buffer(f), asio::use_awaitable);
      if (o.pause_after) {
        // The timer suspends this coroutine alone, so other connections go on meanwhile. The same
        // page's next frame is read after the whole reply has gone out.
        asio::steady_timer t(io, script.chunk_delay);
        co_await t.async_wait(asio::use_awaitable);
      }
    }
  }

  // The worker's one HTTPS endpoint that the page calls directly: the
  // member's sub-department switch. Recorded among the frames as
  // {"type": "http", method, path, authorization, body}; the page calls from
  // its own origin, so the answers admit it (preflight included).
  // POST /dept-members/subtree-read: {ok: true}, the request kept among the
  // frames as an "http" entry.
  FakeResponse subtree_read(const FakeRequest& req) {
    FakeResponse res = FakeResponse::json(200, {{"ok", true}});
    if (req.method == "OPTIONS") {
      res = FakeResponse::text(204, "");
      res.headers.emplace_back("Access-Control-Allow-Methods", "POST");
      res.headers.emplace_back("Access-Control-Allow-Headers", "authorization, content-type");
    } else {
      // Parsed without exceptions: a body that is not JSON is recorded below as a plain string.
      json parsed = json::parse(req.body, nullptr, false);
      std::lock_guard lock(mu);
      // Connection 0 sets these entries apart from socket frames, whose numbers start at 1.
      received.push_back({{"conn", 0},
                          {"frame",
                           {{"type", "http"},
                            {"method", req.method},
                            {"path", req.path},
                            {"authorization", req.header("authorization").value_or("")},
                            {"body", parsed.is_discarded() ? json(req.body) : parsed}}}});
    }
    res.headers.emplace_back("Access-Control-Allow-Origin", req.header("origin").value_or("*"));
    return res;
  }

  // Reads one client frame; false at a close frame. Control frames are
  // answered here; text frames land in `text`.
  static asio::awaitable<bool> read_frame(Stream& s, std::string& text) {
    for (;;) {
      std::array<unsigned char, 2> h{};
      // The first byte carries the opcode in its low four bits; the second has the mask flag on
      // top and a seven-bit length below it.
      co_await asio::async_read(s, asio::buffer(h), asio::use_awaitable);
      const unsigned opcode = h[0] & 0x0f;
      std::uint64_t len = h[1] & 0x7f;
      if (len == 126) {
        std::array<unsigned char, 2> e{};
        co_await asio::async_read(s, asio::buffer(e), asio::use_awaitable);
        // The extended length comes highest byte first: 0x01, 0x2C is 300.
        len = (std::uint64_t{e[0]} << 8) | e[1];
      } else if (len == 127) {
        std::array<unsigned char, 8> e{};
        co_await asio::async_read(s, asio::buffer(e), asio::use_awaitable);
        len = 0;
        for (unsigned char b : e) len = (len << 8) | b;
      }
      // Checked before the payload is allocated. A frame above 16 MiB ends the connection without
      // a close frame.
      if (len > (16u << 20)) co_return false;
      // Zero unless the frame brings a mask, so the XOR below leaves an unmasked payload as it is.
      std::array<unsigned char, 4> mask{};
      if (h[1] & 0x80) co_await asio::async_read(s, asio::buffer(mask), asio::use_awaitable);
      std::string payload(static_cast<std::size_t>(len), '\0');
      if (len > 0) co_await asio::async_read(s, asio::buffer(payload), asio::use_awaitable);
      for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
      if (opcode == 0x8) {
        // The first two bytes of a close payload are the status code, which is echoed without the
        // reason text. An empty payload gives an empty close frame.
        std::string c = frame(0x8, payload.substr(0, 2));
        co_await asio::async_write(s, asio::buffer(c), asio::use_awaitable);
        co_return false;
      }
      if (opcode == 0x9) {
        // A pong has to carry the ping's payload back. The loop then goes on, so the caller never
        // sees the ping.
        std::string p = frame(0xA, payload);
        co_await asio::async_write(s, asio::buffer(p), asio::use_awaitable);
        continue;
      }
      // Frames with other opcodes, binary ones among them, have been read in full by now and are
      // dropped.
      if (opcode == 0x1 || opcode == 0x0) {
        text = std::move(payload);
        co_return true;
      }
    }
  }

  // One plain HTTPS request (file endpoints, member sharing); the connection
  // closes after it.
  asio::awaitable<void> serve_http(Stream& s, FakeRequest req, std::string rest, std::optional<std::size_t> length,
                                   bool chunked) {
    FakeResponse resp;
    if (chunked) {
      // A chunked body is not decoded; 411 asks the client for a Content-Length.
      resp = FakeResponse::text(411, "");
    } else {
      // Without a length the body counts as empty, as for a GET or a preflight.
      const std::size_t want = length.value_or(0);
      // Above 64 MiB the connection ends without an answer.
      if (want > (64u << 20)) co_return;
      // rest begins with the body bytes that arrived together with the head, so a small request
      // may need no further read.
      while (rest.size() < want) {
        char chunk[16384];
        std::size_t got = co_await s.async_read_some(asio::buffer(chunk), asio::use_awaitable);
        rest.append(chunk, got);
      }
      req.body = rest.substr(0, want);
      resp = WorkerFiles::handles(req) ? files.answer(req) : subtree_read(req);
    }
    resp.headers.emplace_back("Connection", "close");
    std::string out = response_head(resp, false);
    // A 204 must not carry a body.
    if (resp.status != 204) out += resp.body;
    co_await asio::async_write(s, asio::buffer(out), asio::use_awaitable);
  }

  // The shared pointer is taken by value: the coroutine keeps the stream alive, while the open
  // list holds it weakly.
  asio::awaitable<void> serve(std::shared_ptr<Stream> sp) {
    Stream& s = *sp;
    try {
      co_await s.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
      std::string buf;
      // The read may go past the blank line. n counts the head up to and including it, and what
      // follows in buf is the start of a body.
      std::size_t n = co_await asio::async_read_until(s, asio::dynamic_buffer(buf), "\r\n\r\n", asio::use_awaitable);
      FakeRequest req;
      std::optional<std::size_t> length;
      bool chunked = false;
      if (!parse_request_head(std::string_view(buf).substr(0, n), req, length, chunked)) co_return;
      // Looked at before refuse, so refusing upgrades leaves the HTTPS endpoints working.
      if (WorkerFiles::handles(req) || req.path == "/dept-members/subtree-read") {
        co_await serve_http(s, std::move(req), buf.substr(n), length, chunked);
        co_return;
      }
      const auto key = req.header("sec-websocket-key");
      const auto token = req.query_value("token");
      if (script.refuse || req.path != "/ws/v2" || !key || !token || token->empty()) {
        std::string no = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        co_await asio::async_write(s, asio::buffer(no), asio::use_awaitable);
        co_return;
      }
      std::size_t conn = 0;
      {
        // Registered before the 101 is written: once the client sees its socket open, opened() and
        // tokens() already include it. Refused upgrades are not counted.
        std::lock_guard lock(mu);
        token_log.push_back(*token);
        conn = ++opened_count;
        open.push_back(sp);
      }
      std::string yes =
          "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Accept: " +
          accept_key(*key) + "\r\n\r\n";
      co_await asio::async_write(s, asio::buffer(yes), asio::use_awaitable);
      std::string text;
      while (co_await read_frame(s, text)) {
        json m = json::parse(text, nullptr, false);
        {
          std::lock_guard lock(mu);
          // Recorded before it is answered, so a test that has seen the reply will also find the
          // frame. Text that is not JSON is kept as a string.
          received.push_back({{"conn", conn}, {"frame", m.is_discarded() ? json(text) : m}});
        }
        // Arrays, numbers and unreadable text are recorded but get no answer.
        if (m.is_object()) co_await answer(s, m, token_workspace(*token));
      }
    } catch (const std::exception&) {
      // Dropped or gone: nothing more to do for this connection.
    }
  }
};

// Everything is set up before the thread starts, so a client can connect as soon as the
// constructor returns.
FakeWorker::FakeWorker(WorkerScript script) : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  const TestCa& ca = test_ca();
  impl_->tls.use_certificate_chain_file(ca.server_pem);
  impl_->tls.use_private_key_file(ca.server_key, asio::ssl::context::pem);
  // Port 0 lets the system pick a free port, which is read back after the bind. Several workers
  // can thus run side by side.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Queued before the thread starts, because run() returns at once when there is no work.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

FakeWorker::~FakeWorker() {
  // stop() makes run() return without waiting for open connections. The join has to come before
  // impl_ is destroyed, since the thread uses it until then.
  impl_->io.stop();
  impl_->thread.join();
}

unsigned short FakeWorker::port() const { return impl_->port; }
std::string FakeWorker::https_origin() const { return "https://127.0.0.1:" + std::to_string(impl_->port); }

void FakeWorker::drop_all() {
  // Returns before the sockets are cut. The plain pointer holds because the destructor joins the
  // thread before impl_ goes away.
  asio::post(impl_->io, [impl = impl_.get()] {
    std::vector<std::weak_ptr<Stream>> open;
    {
      std::lock_guard lock(impl->mu);
      // The list is taken over and left empty, so the lock is not held during the socket calls.
      open.swap(impl->open);
    }
    for (auto& w : open) {
      if (auto s = w.lock()) {
        asio::error_code ec;
        // Works below TLS, so neither a close frame nor a TLS shutdown is sent. The pending read
        // fails and its exception ends serve().
        s->lowest_layer().shutdown(tcp::socket::shutdown_both, ec);
        s->lowest_layer().close(ec);
      }
    }
  });
}

void FakeWorker::push(const json& message) {
  // The frame is built once on the caller's thread, and the same bytes go to each socket.
  asio::post(impl_->io, [impl = impl_.get(), text = frame(0x1, message.dump())] {
    std::vector<std::shared_ptr<Stream>> open;
    {
      std::lock_guard lock(impl->mu);
      // Strong pointers are collected under the lock and written to after it is released, so a
      // slow write does not hold up frames().
      for (auto& w : impl->open)
        if (auto s = w.lock()) open.push_back(std::move(s));
    }
    // Written at once on the service thread: the page's frames are small and
    // their answers are written whole, so no answer is cut in two.
    for (auto& s : open) {
      asio::error_code ec;
      // An error on one socket is ignored so that the others still get the message.
      asio::write(*s, asio::buffer(text), ec);
    }
  });
}

json FakeWorker::frames() const {
  // The caller gets a copy made under the lock, so later frames do not appear in it.
  std::lock_guard lock(impl_->mu);
  return impl_->received;
}

std::vector<std::string> FakeWorker::tokens() const {
  std::lock_guard lock(impl_->mu);
  return impl_->token_log;
}

json FakeWorker::uploads() const { return impl_->files.uploads(); }

std::size_t FakeWorker::opened() const {
  std::lock_guard lock(impl_->mu);
  return impl_->opened_count;
}

}  // namespace ornave::testing

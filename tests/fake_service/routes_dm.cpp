/*
 * Plays the direct-message backend for one fixed viewer, with its state in a single DmBook that
 * the handlers share. Most endpoints are registered through a local `route` helper, which rejects
 * requests lacking the required headers, calls the handler with the book and adds the CORS
 * headers. Preflight requests and the test-only incoming endpoint are registered directly on the
 * service and skip that check. New messages go through DmBook::add, which also updates the summary
 * that the thread list shows. Handlers refer to threads by id and look them up again on each
 * request.
 */
#include "fake_service/routes_dm.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ornave::testing {
namespace {

using nlohmann::json;

// Requests act as this user whatever their token says; authorised() checks only the form of the
// headers.
constexpr const char* kViewer = "u-kim";

// The page calls from its own origin: every answer admits it.
FakeResponse with_cors(const FakeRequest& r, FakeResponse res) {
  res.headers.emplace_back("Access-Control-Allow-Origin", r.header("origin").value_or("*"));
  // The allowed origin echoes the request, so a cache must not reuse the answer for another
  // origin.
  res.headers.emplace_back("Vary", "Origin");
  return res;
}

// Decodes one query value: "a%2Bb+c" becomes "a+b c". A '%' without two hex digits after it is
// kept as it is, so std::stoi sees only valid hex and cannot throw. The casts to unsigned char
// matter because isxdigit is undefined for negative values, which bytes of non-ASCII text can be.
std::string percent_decoded(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i] == '+' ? ' ' : s[i]);
    }
  }
  return out;
}

// A missing key and an empty value both give "", and the callers treat them alike.
std::string query(const FakeRequest& r, const std::string& key) {
  return percent_decoded(r.query_value(key).value_or(""));
}

// A 1x1 PNG for avatars and group images.
const std::string& tiny_png() {
  static const std::string png = [] {
    const unsigned char b[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                               0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                               0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
                               0x9c, 0x63, 0x60, 0xa0, 0xd8, 0xf8, 0x0f, 0x00, 0x03, 0x03, 0x01, 0x80, 0x5c, 0x6a,
                               0x31, 0x5d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    // The length is passed explicitly because the image contains zero bytes, at which a plain C
    // string would end.
    return std::string(reinterpret_cast<const char*>(b), sizeof b);
  }();
  return png;
}

// Appends the low `bytes` bytes of v, least significant first, as RIFF fields need: put_le(s,
// 8000, 4) adds 40 1f 00 00.
void put_le(std::string& s, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// 1.5 s of a 440 Hz tone, 8 kHz mono 16-bit.
const std::string& voice_wav() {
  static const std::string wav = [] {
    constexpr std::uint32_t rate = 8000;
    // 8000 * 3 / 2 = 12000 samples, so 24000 data bytes and 24044 bytes for the whole file. The
    // sample count feeds both size fields, which must change with it.
    constexpr std::uint32_t samples = rate * 3 / 2;
    std::string s = "RIFF";
    // The RIFF size leaves out the first 8 bytes of the file: 36 remaining header bytes plus the
    // data, here 24036.
    put_le(s, 36 + samples * 2, 4);
    s += "WAVEfmt ";
    put_le(s, 16, 4);
    // From here the format fields follow in fixed order: PCM, one channel, sample rate, bytes per
    // second, bytes per frame, bits per sample. With 16-bit mono a frame is 2 bytes, so the byte
    // rate is rate * 2.
    put_le(s, 1, 2);
    put_le(s, 1, 2);
    put_le(s, rate, 4);
    put_le(s, rate * 2, 4);
    put_le(s, 2, 2);
    put_le(s, 16, 2);
    s += "data";
    put_le(s, samples * 2, 4);
    for (std::uint32_t i = 0; i < samples; ++i) {
      const double v = std::sin(2.0 * 3.141592653589793 * 440.0 * i / rate) * 8000.0;
      // Going through int16_t first keeps the two's complement pattern of negative samples: -1 is
      // written as ff ff.
      put_le(s, static_cast<std::uint32_t>(static_cast<std::int16_t>(v)) & 0xffff, 2);
    }
    return s;
  }();
  return wav;
}

// "bytes=a-" or "bytes=a-b" of a body of `size` bytes.
std::optional<std::pair<std::size_t, std::size_t>> byte_range(const std::string& header, std::size_t size) {
  unsigned long a = 0;
  unsigned long b = 0;
  // The empty branch is intended: the scan itself has set both bounds. "bytes=100-" matches only
  // one number here and falls through to the open-ended form below.
  if (std::sscanf(header.c_str(), "bytes=%lu-%lu", &a, &b) == 2) {
  } else if (std::sscanf(header.c_str(), "bytes=%lu-", &a) == 1) {
    b = size - 1;
  } else {
    return std::nullopt;
  }
  // Both bounds are inclusive. For 24044 bytes, "bytes=0-99999" is cut to 0 and 24043, while a
  // start at or past the end gives nullopt. An empty body gives nullopt too, so the wrapped size -
  // 1 above is not used.
  if (a >= size || b < a) return std::nullopt;
  return std::make_pair(static_cast<std::size_t>(a), std::min<std::size_t>(b, size - 1));
}

FakeResponse bytes(std::string body, const std::string& type) {
  FakeResponse res = FakeResponse::text(200, std::move(body), type);
  res.headers.emplace_back("Accept-Ranges", "bytes");
  return res;
}

// The whole conversation state: thread summaries, messages and members by thread id, and the
// blocked users. The three thread containers are linked only by that id, so code that creates a
// thread has to fill `members` as well.
struct DmBook {
  json directory = json::array({
      {{"userId", kViewer}, {"name", "김 테스트"}, {"email", "kim@example.com"}},
      {{"userId", "u-lee"}, {"name", "Lee Sora"}, {"email", "lee@example.com"}},
      {{"userId", "u-park"}, {"name", "Park Jun"}, {"email", "park@example.com"}, {"avatarKey", "ava-park"}},
      {{"userId", "u-choi"}, {"name", "Choi Min"}, {"email", "choi@example.com"}},
  });
  // Thread records as listed, with their members and messages beside them.
  json threads = json::array();
  std::map<std::string, json> messages;
  // The viewer is the first entry for each thread that exists. Read receipts skip index 0 and the
  // incoming endpoint writes as index 1, so new members must be appended.
  std::map<std::string, std::vector<std::string>> members;
  std::vector<std::string> blocked;
  // One counter serves message ids, new thread ids and image keys. The seeded messages use m1 to
  // m5, so the first thread created afterwards may be "t-new6".
  int serial = 0;
  int minute = 0;

  // Service times one minute apart, so that the cursor never skips one.
  std::string next_at() {
    const int m = minute++;
    char at[32];
    // Minute 0 is 09:00 and minute 61 is 10:01. The fixed-width fields make text order equal time
    // order, which the `after` filter relies on. The hour runs from 09 to 22, so this order holds
    // for the first 840 messages.
    std::snprintf(at, sizeof at, "2026-01-05 %02d:%02d:00", 9 + m / 60 % 14, m % 60);
    return at;
  }

  // The pointer goes into the `threads` array and is valid only until that array is changed; null
  // means that no such thread exists.
  json* thread(const std::string& id) {
    for (json& t : threads)
      if (t.value("id", "") == id) return &t;
    return nullptr;
  }

  std::string name_of(const std::string& uid) const {
    for (const json& e : directory)
      if (e.value("userId", "") == uid) return e.value("name", uid);
    // Users outside the directory are shown by their id, so a thread with an unknown peer still
    // has a name.
    return uid;
  }

  // Stamps a message with id, time and sender, stores it and refreshes the thread's summary. An
  // unknown thread id still stores the message but has no summary to update. The returned
  // reference points into the thread's list, so the next add to that thread may invalidate it.
  json& add(const std::string& thread_id, const std::string& sender, json message) {
    message["id"] = "m" + std::to_string(++serial);
    message["at"] = next_at();
    message["senderUid"] = sender;
    message["senderName"] = name_of(sender);
    if (sender == "u-park") message["senderAvatarUrl"] = "ava-park";
    json& list = messages[thread_id];
    // The first message of a thread finds a null value here, made by the map lookup.
    if (!list.is_array()) list = json::array();
    list.push_back(std::move(message));
    if (json* t = thread(thread_id)) {
      const json& last = list.back();
      (*t)["lastMsgPreview"] = last.value("kind", "") == "audio" ? "음성 메시지" : last.value("body", "");
      (*t)["lastMsgAt"] = last["at"];
      (*t)["lastMine"] = sender == kViewer;
      // Only messages from others count as unread. The seeded data therefore starts with 1 unread
      // in t-team and 2 in t-lee.
      if (sender != kViewer) (*t)["unread"] = (*t).value("unread", 0) + 1;
    }
    return list.back();
  }

  DmBook() {
    // The threads have to exist before the first add() below, or the previews, times and unread
    // counts would not be set. The directory is already filled by its member initialiser, so
    // name_of works here.
    threads.push_back({{"id", "t-lee"},
                       {"kind", "direct"},
                       {"title", ""},
                       {"peerUid", "u-lee"},
                       {"peerName", "Lee Sora"},
                       {"peerEmail", "lee@example.com"},
                       {"memberCount", 2},
                       {"unread", 0}});
    threads.push_back(
        {{"id", "t-team"}, {"kind", "group"}, {"title", "Launch team"}, {"memberCount", 3}, {"unread", 0}});
    members["t-lee"] = {kViewer, "u-lee"};
    members["t-team"] = {kViewer, "u-lee", "u-park"};
    add("t-team", "u-park", {{"body", "내일 출시 일정 공유드려요"}});
    add("t-team", kViewer, {{"body", "확인했습니다"}});
    add("t-lee", "u-lee", {{"body", "안녕하세요, 회의 자료 보셨어요?"}});
    add("t-lee", kViewer, {{"body", "네, 지금 보고 있어요"}});
    // The size is taken from the generated WAV so that it agrees with what the media endpoint
    // sends, and 12000 samples at 8 kHz are the 1500 ms given here.
    add("t-lee", "u-lee",
        {{"kind", "audio"},
         {"body", ""},
         {"att",
          {{"name", "memo.wav"},
           {"size", voice_wav().size()},
           {"durationMs", 1500},
           {"peaks", {0.2, 0.6, 1.0, 0.7, 0.3, 0.5, 0.9, 0.4}}}}});
  }
};

bool authorised(const FakeRequest& r) {
  const std::string auth = r.header("authorization").value_or("");
  // The length test refuses "Bearer " with nothing after it. Any other token passes, as long as
  // the workspace header is not empty.
  return auth.size() > 7 && auth.rfind("Bearer ", 0) == 0 && !r.header("x-workspace-id").value_or("").empty();
}

}  // namespace

void install_dm_routes(FakeService& svc) {
  auto book = std::make_shared<DmBook>();
  using Handler = std::function<FakeResponse(const FakeRequest&, DmBook&)>;
  // Wraps a handler with the header check and CORS. The 401 gets the CORS headers as well, since a
  // browser would otherwise hide it from the page. Each registered lambda holds its own
  // shared_ptr, which keeps the book alive after this function returns.
  auto route = [&svc, book](const std::string& method, const std::string& path, Handler h) {
    svc.on(method, path, [book, h](const FakeRequest& r) {
      if (!authorised(r)) return with_cors(r, FakeResponse::json(401, {{"error", "unauthorized"}}));
      return with_cors(r, h(r, *book));
    });
  };
  const json ok = json::object();

  // Browsers send preflight requests without the Authorization header, so these bypass `route` and
  // its 401.
  for (const char* prefix : {"/api/dm/", "/api/org/directory"}) {
    svc.on_prefix("OPTIONS", prefix, [](const FakeRequest& r) {
      FakeResponse res = FakeResponse::text(204, "");
      res.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, PATCH, DELETE");
      res.headers.emplace_back("Access-Control-Allow-Headers", "authorization, content-type, x-workspace-id, range");
      return with_cors(r, std::move(res));
    });
  }

  route("GET", "/api/dm/threads", [](const FakeRequest&, DmBook& b) {
    return FakeResponse::json(200, {{"threads", b.threads}});
  });
  route("POST", "/api/dm/threads", [](const FakeRequest& r, DmBook& b) {
    const json body = r.json();
    if (!body.is_object()) return FakeResponse::json(400, {{"error", "bad_request"}});
    // The serial advances before the body is fully checked, so a rejected request can leave a gap
    // in the ids.
    const std::string id = "t-new" + std::to_string(++b.serial);
    if (body.contains("peerUid") && body["peerUid"].is_string()) {
      const std::string peer = body["peerUid"].get<std::string>();
      const json t = {{"id", id},         {"kind", "direct"}, {"peerUid", peer}, {"peerName", b.name_of(peer)},
                      {"memberCount", 2}, {"unread", 0}};
      // New threads go to the front of the list. If both peerUid and memberUids are given, peerUid
      // wins and a direct thread is made.
      b.threads.insert(b.threads.begin(), t);
      b.members[id] = {kViewer, peer};
    } else if (body.contains("memberUids") && body["memberUids"].is_array()) {
      // The viewer is added here, not by the caller: two strings in memberUids give a memberCount
      // of 3.
      std::vector<std::string> ids = {kViewer};
      for (const json& u : body["memberUids"])
        if (u.is_string()) ids.push_back(u.get<std::string>());
      const json t = {{"id", id},
                      {"kind", "group"},
                      {"title", body.value("title", "")},
                      {"memberCount", ids.size()},
                      {"unread", 0}};
      b.threads.insert(b.threads.begin(), t);
      b.members[id] = ids;
    } else {
      return FakeResponse::json(400, {{"error", "bad_request"}});
    }
    return FakeResponse::json(200, {{"id", id}});
  });
  route("PATCH", "/api/dm/threads", [ok](const FakeRequest& r, DmBook& b) {
    const json body = r.json();
    json* t = body.is_object() ? b.thread(body.value("threadId", "")) : nullptr;
    if (!t) return FakeResponse::json(404, {{"error", "not_found"}});
    (*t)["title"] = body.value("title", "");
    return FakeResponse::json(200, ok);
  });

  route("GET", "/api/dm/messages", [](const FakeRequest& r, DmBook& b) {
    const std::string id = query(r, "thread");
    json* t = b.thread(id);
    if (!t) return FakeResponse::json(404, {{"error", "not_found"}});
    (*t)["unread"] = 0;
    // The timestamps contain a space, which travels encoded, so the cursor must be decoded before
    // it is compared.
    const std::string after = query(r, "after");
    json out = json::array();
    // A thread without messages has a null entry here, which iterates as empty.
    for (const json& m : b.messages[id]) {
      // The message at the cursor itself is left out, so passing the last seen time returns only
      // later messages.
      if (!after.empty() && m.value("at", "") <= after) continue;
      json shown = m;
      // "mine" is set on the copy; the stored record keeps only the sender.
      shown["mine"] = m.value("senderUid", "") == kViewer;
      out.push_back(std::move(shown));
    }
    // The other members have read everything but the viewer's last message.
    json reads = json::array();
    const json& all = b.messages[id];
    std::string seen;
    // Ends with the time of the last message not sent by the viewer. In the seeded t-team that is
    // 09:00, so the viewer's 09:01 message counts as unread by the others.
    for (const json& m : all)
      if (m.value("senderUid", "") != kViewer) seen = m.value("at", "");
    // Starts at 1 to skip the viewer and adds one entry for each other member, all with the same
    // time, or an empty object if nobody else has written.
    for (std::size_t i = 1; i < b.members[id].size(); ++i)
      reads.push_back(seen.empty() ? json::object() : json{{"at", seen}});
    return FakeResponse::json(200, {{"messages", out}, {"reads", reads}});
  });
  route("POST", "/api/dm/messages", [](const FakeRequest& r, DmBook& b) {
    const json body = r.json();
    const std::string id = body.is_object() ? body.value("threadId", "") : "";
    // A body that is not an object leaves the id empty, which matches no thread, so the first test
    // stops before the body is indexed.
    if (!b.thread(id) || !body["body"].is_string()) return FakeResponse::json(400, {{"error", "bad_request"}});
    const json& m = b.add(id, kViewer, {{"body", body["body"]}});
    return FakeResponse::json(200, {{"id", m["id"]}, {"at", m["at"]}});
  });
  route("DELETE", "/api/dm/messages", [ok](const FakeRequest& r, DmBook& b) {
    const std::string id = query(r, "id");
    for (auto& [thread, list] : b.messages)
      for (json& m : list)
        if (m.value("id", "") == id && m.value("senderUid", "") == kViewer) {
          m["kind"] = "deleted";
          m["body"] = "";
          return FakeResponse::json(200, ok);
        }
    return FakeResponse::json(404, {{"error", "not_found"}});
  });
  route("GET", "/api/dm/messages/image", [](const FakeRequest& r, DmBook&) {
    const std::string& wav = voice_wav();
    if (query(r, "msg").empty()) return FakeResponse::json(404, {{"error", "not_found"}});
    const auto range = byte_range(r.header("range").value_or(""), wav.size());
    // A missing or unusable Range header gets the whole file with status 200.
    if (!range) return bytes(wav, "audio/wav");
    // The end is inclusive, hence the + 1: "bytes=0-99" sends 100 bytes with "bytes 0-99/24044".
    FakeResponse res = bytes(wav.substr(range->first, range->second - range->first + 1), "audio/wav");
    res.status = 206;
    res.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                  std::to_string(range->second) + "/" + std::to_string(wav.size()));
    return res;
  });

  route("GET", "/api/dm/threads/members", [](const FakeRequest& r, DmBook& b) {
    json out = json::array();
    // An unknown thread gives an empty list with status 200, because the map lookup creates an
    // empty entry.
    for (const std::string& uid : b.members[query(r, "thread")])
      out.push_back({{"uid", uid}, {"name", b.name_of(uid)}});
    return FakeResponse::json(200, {{"members", out}});
  });
  route("POST", "/api/dm/threads/invite", [ok](const FakeRequest& r, DmBook& b) {
    const json body = r.json();
    const std::string id = body.is_object() ? body.value("threadId", "") : "";
    json* t = b.thread(id);
    if (!t || !body["memberUids"].is_array()) return FakeResponse::json(400, {{"error", "bad_request"}});
    for (const json& u : body["memberUids"])
      if (u.is_string()) b.members[id].push_back(u.get<std::string>());
    (*t)["memberCount"] = b.members[id].size();
    return FakeResponse::json(200, ok);
  });
  route("POST", "/api/dm/threads/leave", [ok](const FakeRequest& r, DmBook& b) {
    const json body = r.json();
    const std::string id = body.is_object() ? body.value("threadId", "") : "";
    json kept = json::array();
    // Rebuilds the list without the thread; an unknown id changes nothing and still gets 200.
    // Messages and members stay stored, but thread() no longer finds the id, so reading or sending
    // there is refused.
    for (json& t : b.threads)
      if (t.value("id", "") != id) kept.push_back(std::move(t));
    b.threads = std::move(kept);
    return FakeResponse::json(200, ok);
  });
  route("POST", "/api/dm/threads/image", [](const FakeRequest& r, DmBook& b) {
    // The thread id is the first form field; the test reads the rest from the request log.
    for (json& t : b.threads) {
      // The line breaks on both sides make the id match as a whole, so "t-new1" is not found in a
      // form for "t-new12".
      const std::string field = "name=\"threadId\"\r\n\r\n" + t.value("id", "") + "\r\n";
      if (r.body.find(field) == std::string::npos) continue;
      t["avatarUrl"] = "img-" + std::to_string(++b.serial);
      return FakeResponse::json(200, {{"avatarUrl", t["avatarUrl"]}});
    }
    return FakeResponse::json(400, {{"error", "bad_request"}});
  });
  route("GET", "/api/dm/threads/image", [](const FakeRequest&, DmBook&) { return bytes(tiny_png(), "image/png"); });

  route("GET", "/api/dm/block", [](const FakeRequest&, DmBook& b) {
    return FakeResponse::json(200, {{"blocked", b.blocked}});
  });
  route("POST", "/api/dm/block", [ok](const FakeRequest& r, DmBook& b) {
    const json body = r.json();
    if (!body.is_object() || !body["peerUid"].is_string()) return FakeResponse::json(400, {{"error", "bad_request"}});
    const std::string peer = body["peerUid"].get<std::string>();
    // Removing first keeps a peer from being listed twice. A missing or false "blocked" then
    // simply leaves the peer unblocked.
    std::erase(b.blocked, peer);
    if (body.value("blocked", false)) b.blocked.push_back(peer);
    return FakeResponse::json(200, ok);
  });
  route("POST", "/api/dm/report", [](const FakeRequest& r, DmBook& b) {
    const json body = r.json();
    if (!body.is_object() || !body["reason"].is_string()) return FakeResponse::json(400, {{"error", "bad_request"}});
    std::string target = body.value("peerUid", "");
    // A known messageId overrides peerUid with that message's sender. Without a messageId the
    // comparison is with "", which no stored id equals, so peerUid stands.
    for (auto& [thread, list] : b.messages)
      for (const json& m : list)
        if (m.value("id", "") == body.value("messageId", "")) target = m.value("senderUid", "");
    if (target.empty()) return FakeResponse::json(404, {{"error", "not_found"}});
    // A report also blocks its target, again without a duplicate entry.
    std::erase(b.blocked, target);
    b.blocked.push_back(target);
    return FakeResponse::json(200, {{"targetUid", target}});
  });
  route("GET", "/api/dm/unread", [](const FakeRequest&, DmBook& b) {
    int n = 0;
    for (const json& t : b.threads) n += t.value("unread", 0);
    return FakeResponse::json(200, {{"unread", n}});
  });

  route("GET", "/api/org/directory", [](const FakeRequest&, DmBook& b) {
    return FakeResponse::json(200, {{"entries", b.directory}, {"viewerUserId", kViewer}});
  });
  route("GET", "/api/org/directory/avatar", [](const FakeRequest& r, DmBook&) {
    if (query(r, "key") != "ava-park") return FakeResponse::json(404, {{"error", "not_found"}});
    return bytes(tiny_png(), "image/png");
  });

  // Registered directly, so a test needs neither a token nor a workspace header.
  svc.on("POST", "/__fake/dm/incoming", [book](const FakeRequest& r) {
    const json body = r.json();
    const std::string id = body.is_object() ? body.value("threadId", "") : "";
    // An unknown id creates an empty member list here, which the size test below turns into a 404.
    // In a group the message comes from the second entry, for example u-lee in t-team.
    const auto& who = book->members[id];
    if (!book->thread(id) || who.size() < 2) return FakeResponse::json(404, {{"error", "not_found"}});
    const json& m = book->add(id, who[1], {{"body", body.value("body", "")}});
    return FakeResponse::json(200, {{"id", m["id"]}});
  });
}

}  // namespace ornave::testing

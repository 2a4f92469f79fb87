/*
 * Keeps uploaded files in memory and serves them back, with CORS headers on each answer. A request
 * passes the preflight, bearer and orgId checks in that order before the lock is taken, so a
 * refused call leaves the stored state alone. An upload fills both the map that downloads read and
 * the list that uploads() copies.
 */
#include "fake_service/worker_files.h"

#include "lib/url/encode_sets.h"

namespace ornave::testing {

namespace {

FakeResponse with_cors(FakeResponse r, const FakeRequest& req) {
  // Vary goes with the echoed origin: a cached answer must not be reused for another one.
  r.headers.emplace_back("Access-Control-Allow-Origin", req.header("origin").value_or("*"));
  r.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  r.headers.emplace_back("Access-Control-Allow-Headers", "Authorization, Content-Type");
  r.headers.emplace_back("Vary", "Origin");
  return r;
}

std::string query(const FakeRequest& req, const std::string& key) {
  const auto raw = req.query_value(key);
  return raw ? url::percent_decode(*raw) : std::string();
}

bool authorised(const FakeRequest& req) {
  const auto auth = req.header("authorization");
  // "Bearer " is seven characters long, so at least one character of token must follow; its value
  // is not compared.
  return auth && auth->size() > 7 && auth->rfind("Bearer ", 0) == 0;
}

}  // namespace

bool WorkerFiles::handles(const FakeRequest& req) { return req.path == "/upload" || req.path == "/file"; }

FakeResponse WorkerFiles::answer(const FakeRequest& req) {
  if (req.method == "OPTIONS") return with_cors(FakeResponse::text(204, ""), req);
  if (!authorised(req)) return with_cors(FakeResponse::json(401, {{"error", "unauthorized"}}), req);
  const std::string org_id = query(req, "orgId");
  // query() turns a missing parameter into "", so absent and empty both end here.
  if (org_id.empty()) return with_cors(FakeResponse::json(400, {{"error", "orgId required"}}), req);

  std::lock_guard lock(mu_);
  if (req.path == "/upload" && req.method == "POST") {
    File f{org_id, query(req, "name"), query(req, "type"), req.body};
    // Files are never erased, so the number is fresh: two uploads of a.txt become "f1-a.txt" and
    // "f2-a.txt".
    const std::string key = "f" + std::to_string(files_.size() + 1) + "-" + f.name;
    nlohmann::json entry = {{"key", key}, {"name", f.name}, {"mediaType", f.media_type}, {"size", f.bytes.size()}};
    uploads_.push_back(entry);
    // Added to the stored copy, not to entry, so the client's answer has no orgId.
    uploads_.back()["orgId"] = org_id;
    files_[key] = std::move(f);
    return with_cors(FakeResponse::json(200, entry), req);
  }
  if (req.path == "/file" && req.method == "GET") {
    const auto it = files_.find(query(req, "key"));
    // A key of another workspace gets the same 404 as an unknown one.
    if (it == files_.end() || it->second.org_id != org_id)
      return with_cors(FakeResponse::json(404, {{"error", "not found"}}), req);
    const File& f = it->second;
    return with_cors(FakeResponse::text(200, f.bytes, f.media_type.empty() ? "application/octet-stream" : f.media_type),
                     req);
  }
  return with_cors(FakeResponse::json(405, {{"error", "method not allowed"}}), req);
}

nlohmann::json WorkerFiles::uploads() const {
  std::lock_guard lock(mu_);
  return uploads_;
}

}  // namespace ornave::testing

// A fake service process that serves voice-message media for the real-window
// playback tests: GET /api/dm/messages/image?msg=<id> answers the file
// <dir>/<id>.<ext> (ranges honoured, type from the extension) when the
// request carries "Bearer tok" and workspace "ws1", 401 otherwise.
//
//   media_fake_service DIR
//
// Prints {"base_url":…,"ca_file":…} when ready; GET /__fake/requests lists
// the media requests received so far. Serves until standard input closes.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>

#include "dm_media/ranged_media.h"
#include "fake_service/fake_service.h"

using ornave::testing::FakeRequest;
using ornave::testing::FakeResponse;
using ornave::testing::FakeService;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: media_fake_service DIR\n";
    return 2;
  }
  struct Medium {
    std::string body, type;
  };
  std::map<std::string, Medium> media;
  for (const auto& e : std::filesystem::directory_iterator(argv[1])) {
    std::string ext = e.path().extension().string();
    std::string type = ext == ".wav" ? "audio/wav" : ext == ".m4a" ? "audio/mp4" : "application/octet-stream";
    std::ifstream in(e.path(), std::ios::binary);
    media[e.path().stem().string()] = {std::string(std::istreambuf_iterator<char>(in), {}), type};
  }

  FakeService svc;
  svc.on("GET", "/api/dm/messages/image", [&media](const FakeRequest& r) {
    if (r.header("authorization") != "Bearer tok" || r.header("x-workspace-id") != "ws1") {
      return FakeResponse::json(401, {{"error", "unauthorized"}});
    }
    auto it = media.find(r.query_value("msg").value_or(""));
    if (it == media.end()) return FakeResponse::json(404, {{"error", "not found"}});
    FakeResponse out = ornave::testing::ranged_media(r, it->second.body, it->second.type);
    out.headers.push_back({"Accept-Ranges", "bytes"});
    return out;
  });
  svc.on("GET", "/__fake/requests", [&svc](const FakeRequest&) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& r : svc.requests()) {
      if (r.path.starts_with("/__fake/")) continue;
      nlohmann::json headers = nlohmann::json::object();
      for (const auto& [k, v] : r.headers) headers[k] = v;
      out.push_back({{"target", r.target}, {"headers", headers}});
    }
    return FakeResponse::json(200, out);
  });
  std::cout << nlohmann::json{{"base_url", svc.base_url()}, {"ca_file", FakeService::ca_file()}}.dump() << std::endl;
  char c;
  while (read(STDIN_FILENO, &c, 1) > 0) {
  }
  return 0;
}

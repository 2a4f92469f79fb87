// A fake of the service's worker for real-window tests: the main WebSocket at
// /ws/v2?token=… over TLS (the test CA's server certificate), answering the
// page's frames the way the worker does, with a scriptable reply.
//
//   FakeWorker worker;                       // own port on 127.0.0.1, own thread
//   env["ORNAVE_TEST_WORKER_URL"] = worker.https_origin();
//   worker.drop_all();                       // cut every open socket (no close frame)
//   worker.frames();                         // [{"conn":1,"frame":{...}}, ...]
//   worker.push({{"type", "connector_setup_progress"}, {"text", "…"}});
//
// What it answers:
//   register          -> hello {status: {desktopOnline: false}}
//   convo_list        -> convo_list with every conversation made so far
//   convo_history     -> the stored messages of that conversation
//   convo_rename      -> the new title kept, then convo_list
//   convo_delete      -> the conversation forgotten, then convo_list
//   chat (new chat)   -> convo_created {id}, then the reply; a text beginning
//                        with "/report " makes a report (id "nc_…")
//   chat              -> agent_step, chat_chunk pieces of `reply` (streamId, from
//                        "ORNAVE"), a done chunk; the text "/error" gets an
//                        error frame instead, "/whole" a whole chat frame,
//                        "/approval" an approval_pending list with one
//                        request and its approval_request
//   onboarding chat   -> (deptId "__onboarding__") the streamed reply, then the
//                        frames that `onboarding` lists under the text sent
//                        (or under "*"), each with the conversation's id
//   approval_decision -> approval_pending with no items
//   ping              -> pong
// Besides the socket it serves plain HTTPS: the file endpoints POST /upload
// and GET /file (worker_files.h), and POST /dept-members/subtree-read, which
// answers {ok: true} (and its CORS preflight) and is recorded among the
// frames as an "http" entry.
// With `refuse` every upgrade is answered 403 (the socket never opens).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ornave::testing {

struct WorkerScript {
  std::string reply = "**안녕하세요.** 무엇을 도와드릴까요? This reply is streamed piece by piece.";
  std::size_t chunk_size = 8;
  std::chrono::milliseconds chunk_delay{40};
  bool refuse = false;
  // Text of an onboarding message -> frames sent after the reply, e.g.
  // {"*": [{"type": "onboarding_proposal", "proposal": {...}}]}.
  nlohmann::json onboarding = nlohmann::json::object();

  // From a scenario's "worker" object: reply, chunk_size, chunk_delay_ms,
  // refuse, onboarding.
  static WorkerScript from_json(const nlohmann::json& j);
};

class FakeWorker {
 public:
  explicit FakeWorker(WorkerScript script = {});
  ~FakeWorker();
  FakeWorker(const FakeWorker&) = delete;
  FakeWorker& operator=(const FakeWorker&) = delete;

  unsigned short port() const;
  std::string https_origin() const;  // "https://127.0.0.1:<port>"

  // Closes every open socket at the TCP level, as a dropped connection would.
  void drop_all();
  // Sends one text frame to every open socket, as the worker does for its
  // own messages (connector_setup_progress, dm_event, ...).
  void push(const nlohmann::json& frame);
  // Every frame received, in arrival order, with the number of its connection.
  nlohmann::json frames() const;
  // The token query value of each accepted upgrade, in order.
  std::vector<std::string> tokens() const;
  // Every file stored through POST /upload (worker_files.h), in order.
  nlohmann::json uploads() const;
  // Upgrades answered with 101 so far.
  std::size_t opened() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ornave::testing

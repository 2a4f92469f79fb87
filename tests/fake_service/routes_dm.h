// Direct messages of the fake service, as the page calls them from its own
// origin (every answer carries the CORS headers that needs): the viewer
// "u-kim" with a direct thread with Lee ("t-lee": two texts and a voice
// message) and the group "t-team", the workspace directory with one avatar,
// blocking, reports and the media of a voice message (a short WAV, ranges
// answered with 206).
//
//   GET/POST/PATCH /api/dm/threads           list / create / rename
//   GET/POST/DELETE /api/dm/messages         ?thread=&after= / send / ?id=
//   GET /api/dm/threads/members, POST /api/dm/threads/invite|leave|image
//   GET/POST /api/dm/block, POST /api/dm/report, GET /api/dm/unread
//   GET /api/org/directory, /api/org/directory/avatar?key=, /api/dm/threads/image?thread=
//   GET /api/dm/messages/image?msg=          the voice message's bytes
// Requests without a bearer token or an X-Workspace-Id header get 401.
// Reading a thread's messages marks it read.
//
// For tests: POST /__fake/dm/incoming {"threadId", "body"} adds a message
// from the thread's other member, as if they had written it.
//
//   install_dm_routes(svc);
#pragma once

#include "fake_service/fake_service.h"

namespace ornave::testing {

void install_dm_routes(FakeService& svc);

}  // namespace ornave::testing

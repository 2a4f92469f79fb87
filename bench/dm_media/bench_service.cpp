// The fake service side of the media benchmark: serves one medium of the size
// given in MB (ranges honoured) over TLS on loopback, prints its origin and
// its CA file, and runs until standard input closes.
#include <cstdio>
#include <iostream>
#include <string>

#include "dm_media/ranged_media.h"
#include "fake_service/fake_service.h"

int main(int argc, char** argv) {
  std::size_t mb = argc > 1 ? std::stoul(argv[1]) : 50;
  std::string body(mb * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 2654435761u) >> 24);
  ornave::testing::FakeService service;
  service.on("GET", "/api/dm/messages/image", [&body](const ornave::testing::FakeRequest& r) {
    return ornave::testing::ranged_media(r, body, "audio/wav");
  });
  std::cout << "service=" << service.base_url() << "\n"
            << "ca=" << ornave::testing::FakeService::ca_file() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

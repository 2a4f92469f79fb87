// The host side of the media benchmark: the media credentials, the task
// runtime and the loopback media listener in front of the service named on
// the command line, exactly as the host runs them. Prints the listener's base
// and runs until standard input closes.
#include <iostream>
#include <string>

#include "lib/media_auth.h"
#include "dm_media/media_listener.h"
#include "dm_media/media_scheme.h"
#include "lib/command_env.h"
#include "lib/runtime.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: dm_media_bench_route <service origin> <ca file>\n";
    return 2;
  }
  ornave::TaskRuntime runtime;
  ornave::MediaAuth auth;
  auth.replace("bench-token", "bench-ws");
  ornave::CommandEnv env;
  env.service_base_url = argv[1];
  env.ca_file = argv[2];
  env.runtime = &runtime;
  env.media_auth = &auth;
  auto listener = ornave::MediaListener::start(runtime.io(), [&env](ornave::MediaRequest r, auto done) {
    ornave::serve_media_request(env, std::move(r), std::move(done));
  });
  if (!listener) return 1;
  std::cout << "route=" << listener->base_url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

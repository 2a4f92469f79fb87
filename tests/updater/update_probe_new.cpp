// The "new version" that the end-to-end test installs: once started it leaves
// a marker saying that it ran, with how many arguments, and whether the old
// process had given up its single-instance claim by then.
#include <cstdlib>
#include <filesystem>
#include <fstream>

int main(int argc, char**) {
  const char* marker = std::getenv("UPDATE_PROBE_MARKER");
  const char* released = std::getenv("UPDATE_PROBE_RELEASED");
  if (marker == nullptr) return 1;
  const bool was_released = released != nullptr && std::filesystem::exists(released);
  std::ofstream(std::string(marker) + ".tmp") << "started argc=" << argc << " released=" << was_released;
  std::filesystem::rename(std::string(marker) + ".tmp", marker);  // the test never sees half a marker
  return 0;
}

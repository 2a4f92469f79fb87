#include "host/gpu_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "config/settings.h"

namespace ornave::host {
namespace {

namespace fs = std::filesystem;

bool can_open(const fs::path& node) {
  const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The kernel driver's name, from the device link in sysfs; empty when the
// link is missing (the node is then taken at its word).
std::string driver_of(const fs::path& sys_class_drm, const std::string& node) {
  std::error_code ec;
  const fs::path link = fs::read_symlink(sys_class_drm / node / "device" / "driver", ec);
  return ec ? std::string() : link.filename().string();
}

// Mesa reads a boolean variable as false only for these words (any case).
bool mesa_true(const char* value) {
  if (!value || !*value) return false;
  std::string v(value);
  for (char& c : v) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return v != "0" && v != "n" && v != "no" && v != "f" && v != "false";
}

}  // namespace

bool usable_gpu(const GpuProbeRoots& roots, const char* libgl_always_software) {
  if (mesa_true(libgl_always_software)) return false;
  std::error_code ec;
  for (fs::directory_iterator it(roots.dev_dri, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("renderD")) continue;
    if (driver_of(roots.sys_class_drm, name) == "vgem") continue;
    if (can_open(it->path())) return true;
  }
  return false;
}

bool usable_gpu() {
  if constexpr (settings::kTestHooks) {
    if (const char* forced = std::getenv("ORNAVE_TEST_GPU")) return std::string_view(forced) == "1";
  }
  return usable_gpu(GpuProbeRoots{}, std::getenv("LIBGL_ALWAYS_SOFTWARE"));
}

}  // namespace ornave::host

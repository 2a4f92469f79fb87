// The GPU probe against a made-up /dev/dri and /sys/class/drm: render nodes
// are plain files here (opened as a real node would be) and drivers are the
// sysfs links a kernel makes.
#include "host/gpu_probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

namespace ornave::host {
namespace {

namespace fs = std::filesystem;

struct Node {
  std::string name;    // in /dev/dri
  std::string driver;  // empty: no driver link in sysfs
  bool writable = true;
};

struct Case {
  const char* what;
  std::vector<Node> nodes;
  const char* libgl_always_software;
  bool usable;
};

class GpuProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("ornave-gpu-probe-" + std::to_string(::getpid()));
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  GpuProbeRoots make(const std::vector<Node>& nodes) {
    fs::remove_all(root_);
    GpuProbeRoots r{root_ / "dev/dri", root_ / "sys/class/drm"};
    fs::create_directories(r.dev_dri);
    fs::create_directories(root_ / "sys/bus/drivers");
    for (const Node& n : nodes) {
      const fs::path node = r.dev_dri / n.name;
      std::ofstream(node).put('\0');
      if (!n.writable) fs::permissions(node, fs::perms::owner_read, fs::perm_options::replace);
      const fs::path device = r.sys_class_drm / n.name / "device";
      fs::create_directories(device);
      if (!n.driver.empty()) {
        fs::create_directories(root_ / "sys/bus/drivers" / n.driver);
        fs::create_directory_symlink(root_ / "sys/bus/drivers" / n.driver, device / "driver");
      }
    }
    return r;
  }

  fs::path root_;
};

TEST_F(GpuProbe, NeedsAnOpenableRenderNodeOfARenderingDriver) {
  const bool root = ::geteuid() == 0;  // root opens a read-only file for writing all the same
  const Case cases[] = {
      {"no /dev/dri at all (containers, most CI)", {}, nullptr, false},
      {"a display-only card node", {{"card0", "simpledrm"}}, nullptr, false},
      {"a render node of a GPU driver", {{"card0", "i915"}, {"renderD128", "i915"}}, nullptr, true},
      {"a render node without a driver link", {{"renderD128", ""}}, nullptr, true},
      {"vgem only shares buffers of software renderers", {{"renderD128", "vgem"}}, nullptr, false},
      {"vgem beside a GPU", {{"renderD128", "vgem"}, {"renderD129", "amdgpu"}}, nullptr, true},
      {"Mesa told to render in software", {{"renderD128", "i915"}}, "1", false},
      {"Mesa's false words leave the GPU on", {{"renderD128", "i915"}}, "False", true},
      {"an empty value is unset", {{"renderD128", "i915"}}, "", true},
      {"a node this user cannot open", {{"renderD128", "i915", false}}, nullptr, root},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(usable_gpu(make(c.nodes), c.libgl_always_software), c.usable) << c.what;
  }
}

}  // namespace
}  // namespace ornave::host

// Whether this machine has a GPU the web view can composite with. Without one
// WebKit composites on the CPU in the web process: about 95 MB more memory
// and a later first paint than drawing without compositing. The host turns
// hardware acceleration off then, and leaves WebKit's choice alone otherwise.
//
//   if (!usable_gpu()) /* "hardware-acceleration-policy" = NEVER */;
#pragma once

#include <filesystem>

namespace ornave::host {

struct GpuProbeRoots {
  std::filesystem::path dev_dri = "/dev/dri";
  std::filesystem::path sys_class_drm = "/sys/class/drm";
};

// True when some DRM render node ("renderD*") can be opened for reading and
// writing by this user, its kernel driver renders (vgem, which only shares the
// buffers of software renderers, does not), and Mesa is not told to render in
// software (`libgl_always_software` is the value of LIBGL_ALWAYS_SOFTWARE,
// null when unset).
bool usable_gpu(const GpuProbeRoots& roots, const char* libgl_always_software);

// The same for this machine and environment. Test builds take the answer
// from ORNAVE_TEST_GPU ("0" or "1") when it is set, so that both modes can be
// measured on one machine.
bool usable_gpu();

}  // namespace ornave::host

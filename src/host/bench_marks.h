// Start-up marks for the benchmarks (test builds only): a top-frame script
// that reports when the page's first script has run (module scripts run just
// before DOMContentLoaded) and when the first frame after it is painted. The
// host prints each as "ORNAVE_MARK <monotonic µs> <json>" on standard error.
#pragma once

#include <string_view>

namespace ornave::host {

inline constexpr std::string_view kMarkChannel = "ornavemarks";

inline constexpr std::string_view kMarkScript = R"JS((() => {
  const post = (m) => window.webkit.messageHandlers.ornavemarks.postMessage(m);
  window.__ornaveMark = post;
  document.addEventListener('DOMContentLoaded', () => {
    post({ mark: 'first-script' });
    requestAnimationFrame(() => requestAnimationFrame(() => post({ mark: 'first-paint' })));
  });
})();
)JS";

}  // namespace ornave::host

/*
 * Chooses between reloading and an error page by counting recent ends of the web process, and
 * builds that page's HTML.
 */
#include "host/page_recovery.h"

#include <utility>

namespace ornave::host {

PageRecovery::PageRecovery(Clock now, std::chrono::seconds window) : now_(std::move(now)), window_(window) {}

PageRecovery::Action PageRecovery::on_termination() {
  const auto now = now_();
  while (!recent_.empty() && now - recent_.front() >= window_) recent_.pop_front();
  recent_.push_back(now);
  // With a 30 s window, ends at 0 s and 29 s show the error; at 0 s and 30 s the first is dropped,
  // giving a reload. The list is not cleared after an error.
  return static_cast<int>(recent_.size()) >= kEndsBeforeError ? Action::ShowError : Action::Reload;
}

std::string recovery_error_page(std::string_view page) {
  std::string html =
      "<!doctype html><html><head><meta charset=\"utf-8\">"
      "<style>body{font:15px sans-serif;color:#222;display:flex;flex-direction:column;align-items:center;"
      "justify-content:center;height:90vh;margin:0}"
      "a{margin-top:16px;padding:8px 20px;border-radius:6px;background:#0915FF;color:#fff;text-decoration:none}"
      "</style></head><body><p id=\"recovery-text\">The page stopped working.</p>"
      "<a id=\"recovery-reload\" role=\"button\" href=\"";
  // The address goes in unescaped, so it must already suit a double-quoted attribute.
  html.append(page);
  html.append("\">Reload</a></body></html>");
  return html;
}

}  // namespace ornave::host

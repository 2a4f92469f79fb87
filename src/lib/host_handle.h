// What command bodies may ask of the host itself (the "host handle" argument
// kind): identity, the per-user configuration folder, the UI thread, and the
// end of the process. The GTK host implements it; tests use a fake.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "lib/result.h"

namespace ornave {

class HostHandle {
 public:
  virtual ~HostHandle() = default;

  // The application version ("0.1.73").
  virtual std::string app_version() const = 0;
  // $XDG_CONFIG_HOME/<identifier>, created on demand.
  virtual std::filesystem::path config_dir() const = 0;
  // Runs f on the UI thread, later; safe to call from any thread.
  virtual void post_to_ui(std::function<void()> f) = 0;
  // Gives up the single-instance claim so that a restarted program can take it.
  virtual void release_single_instance() = 0;
  // Takes the claim back after a restart that did not start, so that a later
  // launch hands over to this program instead of becoming a second instance.
  virtual Status reclaim_single_instance() = 0;
  // Ends the process with this exit code; does not return.
  [[noreturn]] virtual void exit_process(int code) = 0;
};

}  // namespace ornave

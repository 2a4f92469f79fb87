// HostHandle on GTK: identity, the XDG configuration folder, the main loop,
// and giving up the single-instance name before a restart.
#pragma once

#include <gio/gio.h>

#include <string>

#include "lib/host_handle.h"

namespace ornave::host {

class GtkHostHandle final : public HostHandle {
 public:
  GtkHostHandle(std::string identifier, std::string version)
      : id_(std::move(identifier)), version_(std::move(version)) {}
  void attach(GApplication* app) { app_ = app; }

  std::string app_version() const override { return version_; }
  std::filesystem::path config_dir() const override;
  void post_to_ui(std::function<void()> f) override;
  void release_single_instance() override;
  Status reclaim_single_instance() override;
  [[noreturn]] void exit_process(int code) override;

 private:
  std::string id_;
  std::string version_;
  GApplication* app_ = nullptr;
};

}  // namespace ornave::host

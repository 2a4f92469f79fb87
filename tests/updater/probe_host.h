// The host of the update probes: what install_update asks of the host, with
// the single-instance release and the end of the process made visible to the
// end-to-end test.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/host_handle.h"

namespace ornave::updater::testing {

class ProbeHost final : public HostHandle {
 public:
  ProbeHost(std::string version, std::filesystem::path config_dir, std::filesystem::path released_marker)
      : version_(std::move(version)), config_dir_(std::move(config_dir)), released_(std::move(released_marker)) {}

  std::string app_version() const override { return version_; }
  std::filesystem::path config_dir() const override { return config_dir_; }
  void post_to_ui(std::function<void()> f) override { f(); }
  void release_single_instance() override {
    if (!released_.empty()) std::ofstream(released_) << "released";
  }
  Status reclaim_single_instance() override { return Unit{}; }
  [[noreturn]] void exit_process(int code) override { std::_Exit(code); }

 private:
  std::string version_;
  std::filesystem::path config_dir_;
  std::filesystem::path released_;
};

}  // namespace ornave::updater::testing

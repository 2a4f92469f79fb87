// The order of the last steps of an installation, on a stand-in program in a
// temporary folder: the floor is raised only once the new executable is in
// place, and the single-instance claim is given up before the restart.
#include "updater/install.h"

#include <gtest/gtest.h>

#include <vector>

#include "updater/package_check.h"
#include "updater/test_util.h"
#include "updater/texts.h"
#include "updater/version_floor.h"

namespace ornave::updater {
namespace {

using testing::base64;
using testing::MinisignKey;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

class RecordingHost final : public HostHandle {
 public:
  explicit RecordingHost(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::string app_version() const override { return "0.1.73"; }
  std::filesystem::path config_dir() const override { return dir_; }
  void post_to_ui(std::function<void()> f) override { f(); }
  void release_single_instance() override { events.push_back("release"); }
  Status reclaim_single_instance() override {
    events.push_back("reclaim");
    return Unit{};
  }
  [[noreturn]] void exit_process(int) override { std::abort(); }  // these cases never restart

  std::vector<std::string> events;

 private:
  std::filesystem::path dir_;
};

class InstallPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    // Not a program: it passes every check, but cannot be started.
    package_ = std::string(kMinPackageSize, '\0');
    write_file(dir_ / "pkg", package_);
    asset_ = {"u", digest_package(package_).sha256_hex, base64(key_.sign(dir_ / "pkg"))};
    std::filesystem::create_directories(dir_ / "app");
  }
  CommandError install(const std::filesystem::path& exe) {
    return install_package(package_, asset_, "0.1.80", host_, key_.public_key(),
                           [exe]() -> Result<std::filesystem::path> { return exe; });
  }
  std::string floor() const { return read_file(dir_ / "config" / "installed_version_floor"); }

  TempDir dir_;
  MinisignKey key_;
  std::string package_;
  PackageAsset asset_;
  RecordingHost host_{dir_ / "config"};
};

TEST_F(InstallPackage, AFailedSwapLeavesTheFloorAndTheClaimAlone) {
  read_version_floor(host_.config_dir(), "0.1.73");
  std::filesystem::create_directories(dir_ / "app" / "program" / "inner");  // rename over a folder fails
  const CommandError e = install(dir_ / "app" / "program");
  EXPECT_NE(e.text.find("rename"), std::string::npos) << e.text;
  EXPECT_EQ(floor(), "0.1.73");
  EXPECT_TRUE(host_.events.empty());

  EXPECT_EQ(install("program").text, texts::kNoExeParent);
  EXPECT_EQ(install_package(package_, asset_, "0.1.80", host_, key_.public_key(),
                            []() -> Result<std::filesystem::path> { return fail("no /proc"); })
                .text,
            "no /proc");
  EXPECT_EQ(floor(), "0.1.73");
}

TEST_F(InstallPackage, AFailedRestartKeepsTheNewProgramAndTheRaisedFloor) {
  const auto exe = dir_ / "app" / "program";
  write_file(exe, "old");
  std::filesystem::permissions(exe, std::filesystem::perms(0644));  // copied to the new file: not executable
  const CommandError e = install(exe);
  EXPECT_TRUE(e.text.starts_with("start ")) << e.text;
  EXPECT_TRUE(read_file(exe) == package_);
  EXPECT_EQ(floor(), "0.1.80");
  // Still the running program: it holds the single-instance claim again.
  EXPECT_EQ(host_.events, (std::vector<std::string>{"release", "reclaim"}));
}

TEST_F(InstallPackage, ChecksComeBeforeAnyWrite) {
  const auto exe = dir_ / "app" / "program";
  write_file(exe, "old");
  asset_.sha256 = "sha256:" + std::string(64, '0');
  EXPECT_EQ(install(exe).text, texts::kDigestMismatch);
  EXPECT_EQ(read_file(exe), "old");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config"));
}

}  // namespace
}  // namespace ornave::updater

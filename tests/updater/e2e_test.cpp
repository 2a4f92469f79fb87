// The whole update as the user's machine sees it: a copy of a program that
// links the update code sits in a folder of its own, a manifest and a signed
// package are served over TLS on loopback, and the program replaces itself
// with the package, starts it and ends with exit code 0.
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_service/routes_update.h"
#include "updater/package_check.h"
#include "updater/test_util.h"
#include "updater/texts.h"

// Runs a small probe program from a temporary folder as a child process and judges the update by
// its exit code, its output and the files it leaves. SetUp puts the old probe in place, pads and
// signs the new one and serves a valid manifest; a test may then spoil one part before run_probe()
// starts the old program and waits for it. The new program is not run_probe()'s child, so it
// reports through a marker file. The exit codes expected are 0 after a replacement, 3 after a
// rejection and 4 when nothing is newer.
extern char** environ;

namespace ornave::updater {
namespace {

using namespace std::chrono_literals;
using ornave::testing::FakeResponse;
using ornave::testing::FakeService;
using ornave::testing::UpdateSite;
using testing::base64;
using testing::MinisignKey;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

struct ProbeRun {
  // Stays -1 if the probe could not be started or was ended by a signal, so it can't be taken for
  // a real exit code.
  int exit_code = -1;
  std::string output;
};

class UpdateEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The restarted program is our grandchild; become its reaper so that it
    // does not linger as a zombie once its parent is gone.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    key_ = new MinisignKey();
    // A second valid key pair: its signatures are well formed but don't match the public key given
    // to the probe.
    other_key_ = new MinisignKey();
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_key_;
  }

  void SetUp() override {
    std::filesystem::create_directories(app_dir());
    std::filesystem::copy_file(UPDATE_PROBE_OLD, program());
    std::filesystem::permissions(program(), std::filesystem::perms(0755));
    old_bytes_ = read_file(program());

    // The new version: a different program, padded past the size floor.
    package_ = read_file(UPDATE_PROBE_NEW);
    // Adds at least one byte. With a size floor of 1,000,000, a program of 200,000 bytes gains
    // 804,097 and ends at 1,004,097. Zeros after the end of an executable don't keep it from
    // running.
    package_.append(std::max<std::size_t>(kMinPackageSize + 4096, package_.size()) - package_.size() + 1, '\0');
    write_file(dir_ / "package", package_);
    // Signs the file and not the string, so the padded package must already be on disk.
    signature_ = key_->sign(dir_ / "package");
    site_.set_package(package_);
    serve_manifest("0.1.80", digest_package(package_).sha256_hex, base64(signature_));
  }

  // The Windows entry points to a port where nothing is expected to listen, so an update that
  // picked the wrong platform would fail to connect.
  void serve_manifest(const std::string& version, const std::string& sha256, const std::string& signature) {
    site_.set_manifest_json({{"version", version},
                             {"url", "https://127.0.0.1:1/windows-package.exe"},
                             {"linux", site_.package_url()},
                             {"linuxSha256", sha256},
                             {"linuxSignature", signature}});
  }

  std::filesystem::path app_dir() const { return dir_ / "app"; }
  std::filesystem::path program() const { return app_dir() / "tidewren"; }
  std::filesystem::path config_dir() const { return dir_ / "config" / "com.brastmoor.tidewrendesktop"; }
  std::filesystem::path floor_file() const { return config_dir() / "installed_version_floor"; }
  std::filesystem::path marker() const { return dir_ / "started"; }
  std::filesystem::path released() const { return dir_ / "released"; }

  ProbeRun run_probe() {
    const auto out = dir_ / "probe.out";
    std::vector<std::string> args = {program().string(),    site_.manifest_url(), FakeService::ca_file(),
                                     config_dir().string(), key_->public_key(),   released().string()};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must not change or go away before the
    // spawn. The same holds for env_strings and envp.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Placed ahead of the inherited variables, so that a lookup that takes the first match finds
    // these.
    std::vector<std::string> env_strings = {"UPDATE_PROBE_MARKER=" + marker().string(),
                                            "UPDATE_PROBE_RELEASED=" + released().string()};
    for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // A file needs no reader while waitpid blocks, whereas a full pipe would stall the probe.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    const int err = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ProbeRun run;
    if (err != 0) return run;
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    run.output = read_file(out);
    return run;
  }

  bool wait_for_marker(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (std::filesystem::exists(marker())) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Collects ended children until none are left. Each round with a child still running sleeps 20
  // ms, so 100 rounds give up after about two seconds instead of hanging on a program that never
  // ends.
  void reap_children() {
    for (int i = 0; i < 100; ++i) {
      int status;
      const pid_t p = ::waitpid(-1, &status, WNOHANG);
      if (p < 0) return;  // no children left
      if (p == 0) std::this_thread::sleep_for(20ms);
    }
  }

  std::vector<std::string> app_files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(app_dir())) names.push_back(e.path().filename());
    return names;
  }

  static inline MinisignKey* key_ = nullptr;
  static inline MinisignKey* other_key_ = nullptr;
  TempDir dir_;
  FakeService svc_;
  UpdateSite site_{svc_};
  std::string old_bytes_;
  std::string package_;
  std::string signature_;
};

TEST_F(UpdateEndToEnd, ReplacesTheProgramStartsTheNewOneAndExitsWithZero) {
  ASSERT_GT(package_.size(), kMinPackageSize);
  ProbeRun run = run_probe();
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // Generous: the wait ends when the marker appears; only a program that
  // never starts runs into the limit.
  ASSERT_TRUE(wait_for_marker(120s)) << "the new program did not start";
  // Comes before the marker is read: once the new program has ended, its marker is fully written
  // and not just created.
  reap_children();

  EXPECT_EQ(read_file(marker()), "started argc=1 released=1");
  EXPECT_TRUE(read_file(program()) == package_) << "the path holds the new program";
  EXPECT_EQ(std::filesystem::status(program()).permissions(), std::filesystem::perms(0755));
  // The probe's folder holds just the program, so a leftover download or backup would show up
  // here.
  EXPECT_EQ(app_files(), std::vector<std::string>{"tidewren"}) << "no temporary file left";
  EXPECT_EQ(read_file(floor_file()), "0.1.80");
  EXPECT_EQ(site_.package_requests(), 1);
}

TEST_F(UpdateEndToEnd, APackageThatFailsItsChecksLeavesTheProgramAndTheFloorAlone) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string rejection;  // empty: any HTTP client text
  };
  const Case cases[] = {
      {"truncated download", [&] { site_.set_package(package_, FakeResponse::Fault::DropMidBody); }, ""},
      {"wrong digest", [&] { serve_manifest("0.1.80", digest_package(package_ + "x").sha256_hex, base64(signature_)); },
       std::string(texts::kDigestMismatch)},
      {"bad signature",
       [&] {
         // The digest is right and carries a "sha256:" prefix, which must be accepted: only then
         // does the install get as far as the signature and fail there.
         serve_manifest("0.1.80", "sha256:" + digest_package(package_).sha256_hex,
                        base64(other_key_->sign(dir_ / "package")));
       },
       std::string(texts::kSignatureInvalid)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(config_dir());
    // Restores a valid package and manifest first, so that each case has only the fault its
    // arrange step adds.
    site_.set_package(package_);
    serve_manifest("0.1.80", digest_package(package_).sha256_hex, base64(signature_));
    c.arrange();

    ProbeRun run = run_probe();
    EXPECT_EQ(run.exit_code, 3);
    if (c.rejection.empty()) {
      EXPECT_FALSE(run.output.empty());
      EXPECT_NE(run.output, texts::kTooSmall) << "a dropped body is the client's failure, not a short package";
    } else {
      EXPECT_EQ(run.output, c.rejection);
    }
    EXPECT_TRUE(read_file(program()) == old_bytes_);
    EXPECT_EQ(app_files(), std::vector<std::string>{"tidewren"});
    EXPECT_EQ(read_file(floor_file()), "0.1.73") << "only the first read's own version";
    EXPECT_FALSE(std::filesystem::exists(marker()));
    // The single instance must not be given up for a package that is then rejected, or the program
    // would go on without it.
    EXPECT_FALSE(std::filesystem::exists(released()));
  }
}

TEST_F(UpdateEndToEnd, NothingNewerMeansNoDownload) {
  // The same version as the running program, with a correct digest and signature, so only the
  // comparison of versions can stop the update.
  serve_manifest("0.1.73", digest_package(package_).sha256_hex, base64(signature_));
  ProbeRun run = run_probe();
  EXPECT_EQ(run.exit_code, 4);
  EXPECT_EQ(run.output, "null");
  EXPECT_EQ(site_.package_requests(), 0);
  EXPECT_TRUE(read_file(program()) == old_bytes_);
}

}  // namespace
}  // namespace ornave::updater

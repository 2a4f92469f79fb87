/*
 * Runs a throwaway PulseAudio daemon and the command-line tools that feed it. The constructor
 * writes a server script into a fresh temporary folder, starts the daemon on it and points
 * PULSE_SERVER at its socket, then polls until the server answers. Child processes start through
 * spawn_process, which copies the current environment, so tools started after that point reach the
 * same server. PULSE_SERVER belongs to the whole process, so two of these objects must not be
 * alive at once.
 */
#include "recorder/private_pulse.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace ornave::testing {

pid_t spawn_process(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                    const std::string& log_file) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const auto& x : extra_env) {
    // The name keeps its `=`, so replacing HOME= leaves a variable such as HOMEPAGE alone.
    const std::string name = x.substr(0, x.find('=') + 1);
    std::erase_if(env, [&](const std::string& y) { return y.starts_with(name); });
    env.push_back(x);
  }
  // These arrays point into the strings of `argv` and `env`, so `env` must be complete before they
  // are filled. Both need a closing null pointer.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  const std::string out = log_file.empty() ? "/dev/null" : log_file;
  // Standard output and error open the file separately; O_APPEND keeps them from overwriting each
  // other.
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int wait_process(pid_t pid) {
  // A failed spawn gives -1, which waitpid would take as "any child" and so reap an unrelated
  // process.
  if (pid <= 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGTERM (15), for example, gives 143.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int run_process(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
  return wait_process(spawn_process(argv, extra_env));
}

// Each early return leaves `up_` false, and the destructor clears up whatever was already started.
PrivatePulse::PrivatePulse(Source source) {
  char tmpl[] = "/tmp/ornave-rec-pa.XXXXXX";
  if (!mkdtemp(tmpl)) return;
  dir_ = tmpl;
  {
    // The inner scope closes the file, so the script is fully written before the daemon reads it.
    std::ofstream conf(dir_ + "/server.pa");
    conf << "load-module module-native-protocol-unix socket=" << dir_ << "/native auth-anonymous=1\n";
    if (source == Source::Microphone) {
      conf << "load-module module-null-sink sink_name=mic_feed rate=48000 channels=2\n"
              "load-module module-remap-source source_name=mic master=mic_feed.monitor\n"
              "set-default-sink mic_feed\n"
              "set-default-source mic\n";
    } else {
      conf << "load-module module-null-sink sink_name=speakers rate=48000 channels=2\n"
              "set-default-sink speakers\n"
              "set-default-source speakers.monitor\n";
    }
  }
  std::filesystem::create_directories(dir_ + "/home");
  pid_ = spawn_process({"pulseaudio", "-n", "-F", dir_ + "/server.pa", "--daemonize=no", "--system=false",
                        "--exit-idle-time=-1", "--use-pid-file=false", "--log-target=file:" + dir_ + "/pulse.log"},
                       {"HOME=" + dir_ + "/home", "XDG_RUNTIME_DIR=" + dir_, "XDG_CONFIG_HOME=" + dir_ + "/home",
                        // Off the session bus: the shared server already holds the bus
                        // name, and a second daemon that sees it refuses to start.
                        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_ + "/no-bus", "DISPLAY="});
  if (pid_ <= 0) return;
  setenv("PULSE_SERVER", server().c_str(), 1);
  // Both waiting loops share this deadline, so the whole start takes about ten seconds at most
  // unless a pactl call itself hangs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool answering = false;
  while (!answering && std::chrono::steady_clock::now() < deadline) {
    answering = run_process({"pactl", "info"}) == 0;
    if (!answering) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!answering) return;
  if (source == Source::MonitorOnly) {
    up_ = true;
    return;
  }
  // The null sink renders in blocks of two seconds until a stream asks for
  // less, and only notices at the end of the block; a real microphone
  // delivers at once. A low-latency keeper stream holds the sink at 10 ms
  // for the whole test, so every capture starts at once.
  const std::string keeper_out = dir_ + "/keeper.raw";
  keeper_ = spawn_process({"parec", "--latency-msec=10", "-d", "mic", "--rate=8000", "--channels=1", "--format=u8"}, {},
                          keeper_out);
  while (!up_ && std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    // On error file_size returns the largest possible value, which is above 0, so `ec` must be
    // checked too. The first bytes in the file show that the source delivers.
    up_ = std::filesystem::file_size(keeper_out, ec) > 0 && !ec;
    if (!up_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

PrivatePulse::~PrivatePulse() {
  // The keeper goes before its server, and both are reaped before the folder they write to is
  // removed.
  if (keeper_ > 0) {
    kill(keeper_, SIGTERM);
    wait_process(keeper_);
  }
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    wait_process(pid_);
  }
  unsetenv("PULSE_SERVER");
  if (!dir_.empty()) {
    // With an error code a failed removal cannot throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

// Returns while the sound still plays; the caller has to reap the pid with wait_process.
pid_t PrivatePulse::play(const std::string& file) const { return spawn_process({"paplay", "-d", "mic_feed", file}); }

std::string make_speech_wav(const std::string& dir, const std::string& text, const std::string& name) {
  const std::string path = dir + "/" + name;
  if (run_process({"espeak-ng", "-w", path, text}) != 0) return {};
  return path;
}

}  // namespace ornave::testing

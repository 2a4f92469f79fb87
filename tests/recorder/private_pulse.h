// Test helper: a PulseAudio server of the test's own (the real daemon, in a
// private folder, reached through PULSE_SERVER), so each test process can
// choose what the default source is without touching anyone else's server.
//
//   PrivatePulse pa(PrivatePulse::Source::Microphone);   // sets PULSE_SERVER
//   auto speech = make_speech_wav(pa.dir(), "Good morning");
//   pid_t p = pa.play(speech);                            // into the microphone
//   wait_process(p);
//
// Microphone: a null sink "mic_feed" whose monitor is remapped into a plain
// source "mic" (48 kHz, stereo), the default source; whatever is played into
// mic_feed is what the microphone hears, silence otherwise.
// MonitorOnly: the default source is the monitor of a null sink.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ornave::testing {

// Starts argv[0] (looked up in PATH) with the current environment plus
// `extra_env` ("NAME=value"); output goes to `log_file` when given.
pid_t spawn_process(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
                    const std::string& log_file = "");
// The exit code, or 128 + signal.
int wait_process(pid_t pid);
int run_process(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {});

class PrivatePulse {
 public:
  enum class Source { Microphone, MonitorOnly };
  explicit PrivatePulse(Source source);
  ~PrivatePulse();
  PrivatePulse(const PrivatePulse&) = delete;
  PrivatePulse& operator=(const PrivatePulse&) = delete;

  // The server answers (and, for Microphone, the source delivers).
  bool up() const { return up_; }
  const std::string& dir() const { return dir_; }
  std::string server() const { return "unix:" + dir_ + "/native"; }
  // Plays a sound file into the microphone; returns the player's pid.
  pid_t play(const std::string& file) const;

 private:
  std::string dir_;
  pid_t pid_ = -1;
  pid_t keeper_ = -1;
  bool up_ = false;
};

// A WAV file of `text` spoken by espeak-ng, in `dir`.
std::string make_speech_wav(const std::string& dir, const std::string& text, const std::string& name = "speech.wav");

}  // namespace ornave::testing

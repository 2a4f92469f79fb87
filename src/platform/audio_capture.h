// Capture from the system's default input device, in the calling order the
// recorder uses:
//
//   auto device = audio::default_input_device();      // nullptr: no input device
//   auto config = device->default_config();           // channels, rate, format
//   auto stream = device->build_stream(*config, callbacks);
//   if (auto started = (*stream)->start(); !started) ...; // callbacks now run on a capture thread
//   stream->reset();                                  // release: capture stops
//
// Callbacks receive blocks of interleaved samples in the device format named
// by the config. No callback runs once the stream's destructor has returned.
//
// The Linux implementation (audio_capture_pulse.cpp) asks PulseAudio for the
// default source; a default source that is only the monitor of an output, or
// no reachable server, counts as no input device, so nothing is ever captured
// from the speakers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace ornave::audio {

enum class SampleFormat { F32, I16, U16, Other };

struct InputConfig {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;  // Hz
  SampleFormat format = SampleFormat::F32;
};

struct AudioError {
  std::string text;
};

// Exactly one data callback is used: the one of the config's format.
struct InputCallbacks {
  std::function<void(std::span<const float>)> on_f32;
  std::function<void(std::span<const std::int16_t>)> on_i16;
  std::function<void(std::span<const std::uint16_t>)> on_u16;
  std::function<void(std::string_view error)> on_error;
};

class InputStream {
 public:
  // Releases the stream: capture stops and no callback is running or will run.
  virtual ~InputStream() = default;
  // Starts delivering blocks; the error text on failure.
  virtual Result<Unit, AudioError> start() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual Result<InputConfig, AudioError> default_config() = 0;
  // A stream with the config's channel count and rate and the default buffer size.
  virtual Result<std::unique_ptr<InputStream>, AudioError> build_stream(const InputConfig& config,
                                                                        InputCallbacks callbacks) = 0;
};

// The default input device, or nullptr when there is none.
std::unique_ptr<InputDevice> default_input_device();

}  // namespace ornave::audio

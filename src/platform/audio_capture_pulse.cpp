// PulseAudio implementation of audio_capture.h.
//
// The default source and its sample format come from the introspection API on a
// short-lived context; capture then uses pa_simple, read on a thread of our
// own. Samples are always requested as native-endian float (the server
// converts), at the source's own rate and channel count.
#include "platform/audio_capture.h"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace ornave::audio {
namespace {

using Clock = std::chrono::steady_clock;

// How long the introspection may take before the server counts as absent.
constexpr auto kIntrospectionLimit = std::chrono::seconds(5);
// Size of one captured block: 20 ms keeps the stop prompt and the buffer small.
constexpr std::uint32_t kBlocksPerSecond = 50;

struct SourceFacts {
  bool done = false;
  bool found = false;
  bool is_monitor = false;
  pa_sample_spec format{};
};

struct ServerFacts {
  bool done = false;
  std::string default_source;
};

class Introspection {
 public:
  Introspection() : loop_(pa_mainloop_new()) {
    if (loop_) ctx_ = pa_context_new(pa_mainloop_get_api(loop_), "ORNAVE");
  }
  ~Introspection() {
    if (ctx_) {
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }
  Introspection(const Introspection&) = delete;
  Introspection& operator=(const Introspection&) = delete;

  bool connect() {
    if (!ctx_ || pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    return run_until([this] {
      const pa_context_state_t s = pa_context_get_state(ctx_);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    }) && pa_context_get_state(ctx_) == PA_CONTEXT_READY;
  }

  std::string default_source() {
    ServerFacts facts;
    auto cb = [](pa_context*, const pa_server_info* info, void* user) {
      auto* f = static_cast<ServerFacts*>(user);
      if (info && info->default_source_name) f->default_source = info->default_source_name;
      f->done = true;
    };
    if (!wait(pa_context_get_server_info(ctx_, cb, &facts), facts.done)) return {};
    return facts.default_source;
  }

  SourceFacts source(const std::string& name) {
    SourceFacts facts;
    auto cb = [](pa_context*, const pa_source_info* info, int eol, void* user) {
      auto* f = static_cast<SourceFacts*>(user);
      if (eol != 0 || !info) {
        f->done = true;
        return;
      }
      f->found = true;
      f->is_monitor = info->monitor_of_sink != PA_INVALID_INDEX;
      f->format = info->sample_spec;
    };
    if (!wait(pa_context_get_source_info_by_name(ctx_, name.c_str(), cb, &facts), facts.done)) return {};
    return facts;
  }

 private:
  bool wait(pa_operation* op, const bool& done) {
    if (!op) return false;
    const bool ok = run_until([&] { return done; });
    if (!ok) pa_operation_cancel(op);
    pa_operation_unref(op);
    return ok && done;
  }

  template <class Pred>
  bool run_until(Pred pred) {
    const auto deadline = Clock::now() + kIntrospectionLimit;
    while (!pred()) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0) return false;
      if (pa_mainloop_poll(loop_) < 0) return false;
      if (pa_mainloop_dispatch(loop_) < 0) return false;
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_)) && !pred()) return false;
    }
    return true;
  }

  pa_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
};

class PulseStream final : public InputStream {
 public:
  PulseStream(pa_simple* simple, std::size_t block_floats, InputCallbacks callbacks)
      : simple_(simple), block_floats_(block_floats), callbacks_(std::move(callbacks)) {}

  ~PulseStream() override {
    stop_.store(true);
    if (reader_.joinable()) reader_.join();
    pa_simple_free(simple_);
  }
  PulseStream(const PulseStream&) = delete;
  PulseStream& operator=(const PulseStream&) = delete;

  std::optional<AudioError> start() override {
    try {
      reader_ = std::thread([this] { read_loop(); });
    } catch (const std::system_error& e) {
      return AudioError{e.what()};
    }
    return std::nullopt;
  }

 private:
  void read_loop() {
    std::vector<float> block(block_floats_);
    while (!stop_.load()) {
      int err = 0;
      if (pa_simple_read(simple_, block.data(), block.size() * sizeof(float), &err) < 0) {
        // The connection is gone; every further read would fail the same way.
        if (callbacks_.on_error) callbacks_.on_error(pa_strerror(err));
        return;
      }
      if (callbacks_.on_f32) callbacks_.on_f32(block);
    }
  }

  pa_simple* simple_;
  std::size_t block_floats_;
  InputCallbacks callbacks_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

class PulseDevice final : public InputDevice {
 public:
  PulseDevice(std::string source, pa_sample_spec format) : source_(std::move(source)), format_(format) {}

  Result<InputConfig, AudioError> default_config() override {
    if (!pa_sample_spec_valid(&format_)) return AudioError{"invalid sample format"};
    return InputConfig{.channels = format_.channels, .rate = format_.rate, .format = SampleFormat::F32};
  }

  Result<std::unique_ptr<InputStream>, AudioError> build_stream(const InputConfig& config,
                                                                InputCallbacks callbacks) override {
    if (config.format != SampleFormat::F32) return AudioError{"only float capture is offered"};
    pa_sample_spec ss{};
    ss.format = PA_SAMPLE_FLOAT32NE;
    ss.rate = config.rate;
    ss.channels = static_cast<std::uint8_t>(config.channels);
    if (!pa_sample_spec_valid(&ss)) return AudioError{"invalid sample format"};

    std::uint32_t frames = config.rate / kBlocksPerSecond;
    if (frames == 0) frames = 1;
    const std::size_t block_floats = static_cast<std::size_t>(frames) * config.channels;
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(block_floats * sizeof(float));

    int err = 0;
    pa_simple* simple = pa_simple_new(nullptr, "ORNAVE", PA_STREAM_RECORD, source_.c_str(), "Meeting recording",
                                      &ss, nullptr, &attr, &err);
    if (!simple) return AudioError{pa_strerror(err)};
    return std::unique_ptr<InputStream>(std::make_unique<PulseStream>(simple, block_floats, std::move(callbacks)));
  }

 private:
  std::string source_;
  pa_sample_spec format_;
};

}  // namespace

std::unique_ptr<InputDevice> default_input_device() {
  Introspection pa;
  if (!pa.connect()) return nullptr;
  std::string name = pa.default_source();
  if (name.empty()) return nullptr;
  SourceFacts facts = pa.source(name);
  if (!facts.found || facts.is_monitor) return nullptr;
  return std::make_unique<PulseDevice>(std::move(name), facts.format);
}

}  // namespace ornave::audio

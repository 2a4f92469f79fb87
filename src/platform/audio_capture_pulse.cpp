// PulseAudio implementation of audio_capture.h.
//
// The default source and its sample format come from the introspection API on a
// short-lived context; capture then uses pa_simple, read on a thread of our
// own. Samples are always requested as native-endian float (the server
// converts), at the source's own rate and channel count.
//
// libpulse is opened at the first use, not linked: linked, it and the codec
// libraries it brings (libsndfile with FLAC, Vorbis, Opus, mpg123 and LAME)
// were mapped and relocated at every start of the client, recording or not.
#include "platform/audio_capture.h"

#include <dlfcn.h>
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

// The functions used here, from libpulse and libpulse-simple.
struct PulseApi {
  // decltype reads only the declared type, so naming the pa_ functions here leaves no symbol for
  // the linker to resolve. The pointers stay null until pulse() fills them.
  decltype(&::pa_mainloop_new) mainloop_new = nullptr;
  decltype(&::pa_mainloop_get_api) mainloop_get_api = nullptr;
  decltype(&::pa_mainloop_free) mainloop_free = nullptr;
  decltype(&::pa_mainloop_prepare) mainloop_prepare = nullptr;
  decltype(&::pa_mainloop_poll) mainloop_poll = nullptr;
  decltype(&::pa_mainloop_dispatch) mainloop_dispatch = nullptr;
  decltype(&::pa_context_new) context_new = nullptr;
  decltype(&::pa_context_connect) context_connect = nullptr;
  decltype(&::pa_context_disconnect) context_disconnect = nullptr;
  decltype(&::pa_context_unref) context_unref = nullptr;
  decltype(&::pa_context_get_state) context_get_state = nullptr;
  decltype(&::pa_context_get_server_info) context_get_server_info = nullptr;
  decltype(&::pa_context_get_source_info_by_name) context_get_source_info_by_name = nullptr;
  decltype(&::pa_operation_cancel) operation_cancel = nullptr;
  decltype(&::pa_operation_unref) operation_unref = nullptr;
  decltype(&::pa_strerror) strerror = nullptr;
  decltype(&::pa_sample_spec_valid) sample_spec_valid = nullptr;
  decltype(&::pa_simple_new) simple_new = nullptr;
  decltype(&::pa_simple_free) simple_free = nullptr;
  decltype(&::pa_simple_read) simple_read = nullptr;
};

// Fn is deduced from the field, which gives dlsym's untyped address its signature. A missing
// symbol leaves null and returns false, which ends the && chain in pulse().
template <class Fn>
bool bind(void* lib, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(dlsym(lib, name));
  return fn != nullptr;
}

// Opened once, on the first call, and kept; null when either library or a
// function is missing (no PulseAudio client on this system: no input device).
const PulseApi* pulse() {
  // The local static runs the lambda once even when threads race here, and keeps its result, so a
  // failed load is not tried again in this process.
  static const PulseApi* const api = []() -> const PulseApi* {
    void* pa = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    void* simple = pa ? dlopen("libpulse-simple.so.0", RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!simple) return nullptr;
    // Static because the returned pointer, and the references that devices and streams keep to it,
    // outlive this lambda.
    static PulseApi f;
    const bool ok =
        bind(pa, "pa_mainloop_new", f.mainloop_new) && bind(pa, "pa_mainloop_get_api", f.mainloop_get_api) &&
        bind(pa, "pa_mainloop_free", f.mainloop_free) && bind(pa, "pa_mainloop_prepare", f.mainloop_prepare) &&
        bind(pa, "pa_mainloop_poll", f.mainloop_poll) && bind(pa, "pa_mainloop_dispatch", f.mainloop_dispatch) &&
        bind(pa, "pa_context_new", f.context_new) && bind(pa, "pa_context_connect", f.context_connect) &&
        bind(pa, "pa_context_disconnect", f.context_disconnect) && bind(pa, "pa_context_unref", f.context_unref) &&
        bind(pa, "pa_context_get_state", f.context_get_state) &&
        bind(pa, "pa_context_get_server_info", f.context_get_server_info) &&
        bind(pa, "pa_context_get_source_info_by_name", f.context_get_source_info_by_name) &&
        bind(pa, "pa_operation_cancel", f.operation_cancel) && bind(pa, "pa_operation_unref", f.operation_unref) &&
        bind(pa, "pa_strerror", f.strerror) && bind(pa, "pa_sample_spec_valid", f.sample_spec_valid) &&
        bind(simple, "pa_simple_new", f.simple_new) && bind(simple, "pa_simple_free", f.simple_free) &&
        bind(simple, "pa_simple_read", f.simple_read);
    return ok ? &f : nullptr;
  }();
  return api;
}

// How long the introspection may take before the server counts as absent.
constexpr auto kIntrospectionLimit = std::chrono::seconds(5);
// Size of one captured block: 20 ms keeps the stop prompt and the buffer small.
constexpr std::uint32_t kBlocksPerSecond = 50;

// Answer to one source query, written by its callback. done marks the end of the reply and found
// that a source came with it, so done without found means no such source or a failed query.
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

// Blocking questions to the server over a private main loop that this object turns itself, on the
// caller's thread. connect() has to succeed before default_source() or source() is called; both
// start an operation and turn the loop until its callback has set done.
class Introspection {
 public:
  explicit Introspection(const PulseApi& api) : api_(api), loop_(api_.mainloop_new()) {
    if (loop_) ctx_ = api_.context_new(api_.mainloop_get_api(loop_), "ORNAVE");
  }
  ~Introspection() {
    if (ctx_) {
      api_.context_disconnect(ctx_);
      api_.context_unref(ctx_);
    }
    if (loop_) api_.mainloop_free(loop_);
  }
  Introspection(const Introspection&) = delete;
  Introspection& operator=(const Introspection&) = delete;

  bool connect() {
    // NOAUTOSPAWN: asking for a device must not start a server where none runs.
    if (!ctx_ || api_.context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    // The wait ends on READY or on a failed or closed state, so the state is read again to tell
    // success from refusal.
    return run_until([this] {
             const pa_context_state_t s = api_.context_get_state(ctx_);
             return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
           }) &&
           api_.context_get_state(ctx_) == PA_CONTEXT_READY;
  }

  std::string default_source() {
    ServerFacts facts;
    auto cb = [](pa_context*, const pa_server_info* info, void* user) {
      auto* f = static_cast<ServerFacts*>(user);
      if (info && info->default_source_name) f->default_source = info->default_source_name;
      f->done = true;
    };
    if (!wait(api_.context_get_server_info(ctx_, cb, &facts), facts.done)) return {};
    return facts.default_source;
  }

  SourceFacts source(const std::string& name) {
    SourceFacts facts;
    auto cb = [](pa_context*, const pa_source_info* info, int eol, void* user) {
      auto* f = static_cast<SourceFacts*>(user);
      // The library calls once with the source and eol 0, then once more with a nonzero eol and no
      // info; a query that failed goes straight to the second call, with eol negative. For a known
      // name, found is set first and done next.
      if (eol != 0 || !info) {
        f->done = true;
        return;
      }
      f->found = true;
      f->is_monitor = info->monitor_of_sink != PA_INVALID_INDEX;
      f->format = info->sample_spec;
    };
    if (!wait(api_.context_get_source_info_by_name(ctx_, name.c_str(), cb, &facts), facts.done)) return {};
    return facts;
  }

 private:
  // Takes over op, if there is one, and drops its reference. done is a reference because the
  // callback changes it while the loop turns. After a failed wait op is cancelled, so that no
  // callback can write to the facts on the caller's stack once the caller has returned.
  bool wait(pa_operation* op, const bool& done) {
    if (!op) return false;
    const bool ok = run_until([&] { return done; });
    if (!ok) api_.operation_cancel(op);
    api_.operation_unref(op);
    return ok && done;
  }

  // Turns the loop one iteration at a time until pred holds, and gives false at the time limit, on
  // a loop error or when the context fails. The limit covers the whole wait, not each iteration.
  template <class Pred>
  bool run_until(Pred pred) {
    const auto deadline = Clock::now() + kIntrospectionLimit;
    while (!pred()) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      // The poll sleeps at most for the time left, in microseconds; 5 s is 5,000,000, which fits
      // an int.
      if (api_.mainloop_prepare(loop_, static_cast<int>(left.count())) < 0) return false;
      if (api_.mainloop_poll(loop_) < 0) return false;
      if (api_.mainloop_dispatch(loop_) < 0) return false;
      // pred is asked again because the same dispatch may have delivered the answer and then lost
      // the connection.
      if (!PA_CONTEXT_IS_GOOD(api_.context_get_state(ctx_)) && !pred()) return false;
    }
    return true;
  }

  const PulseApi& api_;
  pa_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
};

class PulseStream final : public InputStream {
 public:
  PulseStream(const PulseApi& api, pa_simple* simple, std::size_t block_floats, InputCallbacks callbacks)
      : api_(api), simple_(simple), block_floats_(block_floats), callbacks_(std::move(callbacks)) {}

  ~PulseStream() override {
    // The order matters: the flag ends the loop after the read in progress, the join waits for
    // that, and only then is the connection freed, since read_loop uses it until it returns.
    stop_.store(true);
    if (reader_.joinable()) reader_.join();
    api_.simple_free(simple_);
  }
  PulseStream(const PulseStream&) = delete;
  PulseStream& operator=(const PulseStream&) = delete;

  Result<Unit, AudioError> start() override {
    try {
      reader_ = std::thread([this] { read_loop(); });
    } catch (const std::system_error& e) {
      return AudioError{e.what()};
    }
    return Unit{};
  }

 private:
  void read_loop() {
    std::vector<float> block(block_floats_);
    while (!stop_.load()) {
      int err = 0;
      // Blocks until the whole block has arrived; the length is in bytes, not samples.
      if (api_.simple_read(simple_, block.data(), block.size() * sizeof(float), &err) < 0) {
        // The connection is gone; every further read would fail the same way.
        if (callbacks_.on_error) callbacks_.on_error(api_.strerror(err));
        return;
      }
      if (callbacks_.on_f32) callbacks_.on_f32(block);
    }
  }

  const PulseApi& api_;
  pa_simple* simple_;
  std::size_t block_floats_;
  InputCallbacks callbacks_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

class PulseDevice final : public InputDevice {
 public:
  PulseDevice(const PulseApi& api, std::string source, pa_sample_spec format)
      : api_(api), source_(std::move(source)), format_(format) {}

  Result<InputConfig, AudioError> default_config() override {
    if (!api_.sample_spec_valid(&format_)) return AudioError{"invalid sample format"};
    return InputConfig{.channels = format_.channels, .rate = format_.rate, .format = SampleFormat::F32};
  }

  Result<std::unique_ptr<InputStream>, AudioError> build_stream(const InputConfig& config,
                                                                InputCallbacks callbacks) override {
    if (config.format != SampleFormat::F32) return AudioError{"only float capture is offered"};
    pa_sample_spec ss{};
    ss.format = PA_SAMPLE_FLOAT32NE;
    ss.rate = config.rate;
    ss.channels = static_cast<std::uint8_t>(config.channels);
    if (!api_.sample_spec_valid(&ss)) return AudioError{"invalid sample format"};

    // At 48000 Hz this gives 960 frames; with two channels that is 1920 floats, or 7680 bytes for
    // fragsize. A rate under 50 would round to 0, hence the floor of one frame.
    std::uint32_t frames = config.rate / kBlocksPerSecond;
    if (frames == 0) frames = 1;
    const std::size_t block_floats = static_cast<std::size_t>(frames) * config.channels;
    pa_buffer_attr attr{};
    // The value -1 leaves a field to the server, and tlength, prebuf and minreq matter only for
    // playback. fragsize is set so that data comes in pieces of about one block.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(block_floats * sizeof(float));

    int err = 0;
    pa_simple* simple = api_.simple_new(nullptr, "ORNAVE", PA_STREAM_RECORD, source_.c_str(), "Meeting recording", &ss,
                                        nullptr, &attr, &err);
    if (!simple) return AudioError{api_.strerror(err)};
    return std::unique_ptr<InputStream>(
        std::make_unique<PulseStream>(api_, simple, block_floats, std::move(callbacks)));
  }

 private:
  const PulseApi& api_;
  std::string source_;
  pa_sample_spec format_;
};

}  // namespace

std::unique_ptr<InputDevice> default_input_device() {
  const PulseApi* api = pulse();
  if (!api) return nullptr;
  Introspection pa(*api);
  if (!pa.connect()) return nullptr;
  std::string name = pa.default_source();
  if (name.empty()) return nullptr;
  SourceFacts facts = pa.source(name);
  // The default source can be a monitor, which would record what the computer plays instead of a
  // microphone, so it counts as no input device.
  if (!facts.found || facts.is_monitor) return nullptr;
  return std::make_unique<PulseDevice>(*api, std::move(name), facts.format);
}

}  // namespace ornave::audio

/*
 * Records from a PulseAudio source on a threaded main loop and hands the bytes to the data
 * callback in whole frames. open_record_stream builds loop, context and stream inside a
 * StreamCore, waits until the stream is ready, and wraps the core in a PulseInputStream, which
 * starts and pauses it by uncorking and corking. The PulseAudio callbacks run on the loop's thread
 * with a raw pointer to the core, and signal the loop to wake whoever waits for a state change or
 * a result. Other threads take the loop lock before touching the shared state, and the final
 * teardown has to run off the loop's thread because it joins it.
 */
#include "platform/audio/pulse_input_stream.h"
#include "platform/audio/pulse_query.h"

#include <pulse/channelmap.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/sample.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace velmora::platform::pulse {
namespace {

// Maps to the native-endian formats, so samples need no byte swapping. Other formats are refused
// before any connection is made.
std::expected<pa_sample_format_t, std::string> pulse_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    case SampleFormat::I32: return PA_SAMPLE_S32NE;
    case SampleFormat::U8: return PA_SAMPLE_U8;
    default: break;
  }
  return std::unexpected(fmt::format("Sample format {} is not supported by PulseAudio", to_string(format)));
}

// Everything the capture thread touches. Shared between the stream handle and, when the
// handle is destroyed from its own callback, the thread that finishes the release.
struct StreamCore {
  // These stay null until open_record_stream creates them, which lets teardown free a half-built
  // stream.
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  DataCallback on_data;
  ErrorCallback on_error;
  SampleFormat format = SampleFormat::F32;
  // Size of one sample for every channel together: stereo F32 is 2 * 4 = 8 bytes.
  std::size_t frame_bytes = 4;
  std::vector<std::byte> carry;  // a partial frame left from the previous fragment
  // Written on the capture thread or under the loop lock.
  bool running = false;   // open succeeded: failures now go to on_error
  bool failed = false;    // on_error was called (or the stream is being released)
  // Result of the latest cork request, written by on_operation_done and read by cork; 0 means
  // failure.
  int op_success = 0;

  std::string context_error() const { return pa_strerror(pa_context_errno(context)); }

  // Reports at most one failure. Before the stream is open nothing is reported here, because
  // open_record_stream returns the error itself. The flag is set before the callback runs, so a
  // further failure stays silent.
  void report_failure(std::string text) {
    if (!running || failed) return;
    failed = true;
    if (on_error) on_error(text);
  }

  // Passes on whole frames only and keeps the rest for the next fragment. With 8-byte frames, a
  // 20-byte fragment delivers 16 bytes and carries 4; a following 12-byte fragment makes 16, which
  // are all delivered.
  void deliver(const std::byte* data, std::size_t size) {
    if (carry.empty() && size % frame_bytes == 0) {
      // No copy is made here: the block points into PulseAudio's buffer, which is valid only until
      // on_stream_read drops the fragment. The callback must copy what it wants to keep.
      on_data(SampleBlock{format, {data, size}});
      return;
    }
    carry.insert(carry.end(), data, data + size);
    const std::size_t whole = carry.size() - carry.size() % frame_bytes;
    if (whole == 0) return;
    // The block is copied out and the carry trimmed before the callback runs, so the carry already
    // holds just the remainder by then.
    std::vector<std::byte> block(carry.begin(), carry.begin() + static_cast<std::ptrdiff_t>(whole));
    carry.erase(carry.begin(), carry.begin() + static_cast<std::ptrdiff_t>(whole));
    on_data(SampleBlock{format, block});
  }

  // Ends the capture thread and frees everything. Must not run on the capture thread.
  void teardown() {
    // A null loop means nothing was created or everything is already freed, so a second call does
    // nothing.
    if (loop) {
      pa_threaded_mainloop_lock(loop);
      failed = true;
      if (stream) {
        // The callbacks are removed before disconnecting, since disconnecting changes the state
        // and would otherwise call back into this core.
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
      }
      if (context) {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
      }
      // Stopping joins the capture thread, which needs the lock to leave its loop, so holding it
      // here would deadlock.
      pa_threaded_mainloop_unlock(loop);
      pa_threaded_mainloop_stop(loop);
      pa_threaded_mainloop_free(loop);
      loop = nullptr;
    }
  }
};

void on_context_state(pa_context* context, void* userdata) {
  auto* core = static_cast<StreamCore*>(userdata);
  const pa_context_state_t s = pa_context_get_state(context);
  if (s == PA_CONTEXT_FAILED) {
    core->report_failure(fmt::format("Audio stream failed: lost the connection to the sound server ({})",
                                     pa_strerror(pa_context_errno(context))));
  }
  // Signals on every change, not just failures, because open_record_stream sleeps until the
  // context is ready or broken.
  pa_threaded_mainloop_signal(core->loop, 0);
}

void on_stream_state(pa_stream* stream, void* userdata) {
  auto* core = static_cast<StreamCore*>(userdata);
  if (pa_stream_get_state(stream) == PA_STREAM_FAILED) {
    const int err = pa_context_errno(core->context);
    // These two codes mean the stream was killed or its source no longer exists, so the text tells
    // a lost device apart from other stream errors.
    if (err == PA_ERR_KILLED || err == PA_ERR_NOENTITY) {
      core->report_failure(fmt::format("device is no longer available ({})", pa_strerror(err)));
    } else {
      core->report_failure(fmt::format("Audio stream failed: {}", pa_strerror(err)));
    }
  }
  pa_threaded_mainloop_signal(core->loop, 0);
}

// Drains all the fragments waiting, since one notification can cover several. Once the stream has
// failed or is being released, fragments are still removed but no longer delivered.
void on_stream_read(pa_stream* stream, std::size_t, void* userdata) {
  auto* core = static_cast<StreamCore*>(userdata);
  while (true) {
    const void* data = nullptr;
    std::size_t size = 0;
    // Size 0 means the buffer is empty, and then there is no fragment to drop.
    if (pa_stream_peek(stream, &data, &size) < 0 || size == 0) return;
    // A null pointer with a size is a hole in the record buffer: nothing to deliver.
    if (data && !core->failed) core->deliver(static_cast<const std::byte*>(data), size);
    // Holes must be dropped too, or the next peek would return the same one again.
    pa_stream_drop(stream);
  }
}

void on_operation_done(pa_stream*, int success, void* userdata) {
  auto* core = static_cast<StreamCore*>(userdata);
  core->op_success = success;
  pa_threaded_mainloop_signal(core->loop, 0);
}

class PulseInputStream final : public InputStream {
 public:
  explicit PulseInputStream(std::shared_ptr<StreamCore> core) : core_(std::move(core)) {}

  ~PulseInputStream() override {
    if (!core_->loop) return;
    if (pa_threaded_mainloop_in_thread(core_->loop)) {
      // Released from one of its own callbacks: the capture thread cannot wait for
      // itself, so another thread finishes once that callback has returned.
      core_->failed = true;
      // The lambda's copy of the pointer keeps the core alive after this handle is gone. Its
      // teardown blocks on the loop lock, which the capture thread holds until the running
      // callback returns.
      std::thread([core = core_] { core->teardown(); }).detach();
      return;
    }
    // Joins the capture thread, so no callback runs once the destructor has returned.
    core_->teardown();
  }

  std::expected<void, std::string> play() override { return cork(false); }
  std::expected<void, std::string> pause() override { return cork(true); }

 private:
  // Waits for the server's answer, which arrives through the loop's own thread, so it must be
  // called from another thread. The wait gives up the loop lock while it sleeps.
  std::expected<void, std::string> cork(bool paused) {
    const char* what = paused ? "pause" : "start";
    pa_threaded_mainloop_lock(core_->loop);
    if (!core_->stream || pa_stream_get_state(core_->stream) != PA_STREAM_READY) {
      pa_threaded_mainloop_unlock(core_->loop);
      return std::unexpected(fmt::format("Failed to {} audio stream: the stream is not running", what));
    }
    // Cleared first, so an operation that ends without its callback, as when the stream dies,
    // counts as a failure.
    core_->op_success = 0;
    pa_operation* op = pa_stream_cork(core_->stream, paused ? 1 : 0, on_operation_done, core_.get());
    if (!op) {
      std::string error = core_->context_error();
      pa_threaded_mainloop_unlock(core_->loop);
      return std::unexpected(fmt::format("Failed to {} audio stream: {}", what, error));
    }
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(core_->loop);
    pa_operation_unref(op);
    const bool ok = core_->op_success != 0;
    // The error text is read before unlocking, while the capture thread cannot change the context.
    std::string error = ok ? std::string() : core_->context_error();
    pa_threaded_mainloop_unlock(core_->loop);
    if (!ok) return std::unexpected(fmt::format("Failed to {} audio stream: {}", what, error));
    return {};
  }

  std::shared_ptr<StreamCore> core_;
};

}  // namespace

std::expected<std::unique_ptr<InputStream>, std::string> open_record_stream(const std::string& source,
                                                                            const StreamConfig& config,
                                                                            DataCallback on_data,
                                                                            ErrorCallback on_error) {
  auto format = pulse_format(config.sample_format);
  if (!format) return std::unexpected(format.error());
  pa_sample_spec spec{};
  spec.format = *format;
  spec.rate = config.sample_rate;
  spec.channels = static_cast<std::uint8_t>(config.channels);
  // The original channel count is checked as well as the spec, because the cast to 8 bits wraps:
  // 257 channels would become 1 and look valid.
  if (config.channels == 0 || config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) {
    return std::unexpected(fmt::format("Failed to open audio stream on {}: invalid configuration", source));
  }
  pa_channel_map map;
  // The extending variant also fills a map for channel counts that have no standard layout.
  pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);

  auto core = std::make_shared<StreamCore>();
  core->on_data = std::move(on_data);
  core->on_error = std::move(on_error);
  core->format = config.sample_format;
  core->frame_bytes = pa_frame_size(&spec);
  // Must be called with the loop unlocked, as teardown stops the loop's thread.
  auto fail = [&](std::string text) -> std::expected<std::unique_ptr<InputStream>, std::string> {
    core->teardown();
    return std::unexpected(std::move(text));
  };

  core->loop = pa_threaded_mainloop_new();
  if (!core->loop) return std::unexpected(std::string("Failed to open audio stream: cannot create a main loop"));
  core->context = pa_context_new(pa_threaded_mainloop_get_api(core->loop), kClientName);
  if (!core->context) return fail("Failed to open audio stream: cannot create a context");
  pa_context_set_state_callback(core->context, on_context_state, core.get());
  // With this flag a missing server is an error; the client library does not start one.
  if (pa_context_connect(core->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return fail(fmt::format("Failed to connect to PulseAudio: {}", core->context_error()));
  }
  // Up to here no other thread uses the loop, so the setup above needs no lock.
  if (pa_threaded_mainloop_start(core->loop) < 0) return fail("Failed to open audio stream: cannot start its thread");

  pa_threaded_mainloop_lock(core->loop);
  auto unlock_and_fail = [&](std::string text) {
    pa_threaded_mainloop_unlock(core->loop);
    return fail(std::move(text));
  };
  // The state is tested before each wait, since the context may be ready before the lock was
  // taken, and a signal says only that something changed.
  while (true) {
    const pa_context_state_t s = pa_context_get_state(core->context);
    if (s == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(s)) {
      return unlock_and_fail(fmt::format("Failed to connect to PulseAudio: {}", core->context_error()));
    }
    pa_threaded_mainloop_wait(core->loop);
  }

  core->stream = pa_stream_new(core->context, "Velmora capture", &spec, &map);
  if (!core->stream) {
    return unlock_and_fail(fmt::format("Failed to open audio stream on {}: {}", source, core->context_error()));
  }
  pa_stream_set_state_callback(core->stream, on_stream_state, core.get());
  pa_stream_set_read_callback(core->stream, on_stream_read, core.get());

  pa_buffer_attr attr;
  std::memset(&attr, 0xff, sizeof attr);  // every field "server default" ...
  // At 48000 Hz in stereo F32, 10 ms is 480 frames of 8 bytes, so 3840 bytes.
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentMillis * 1000ULL, &spec));  // ... but this one
  // Starting corked means no data flows before play. Adjusting latency asks the server to fit the
  // source's latency to the fragment size.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                    PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(core->stream, source.c_str(), &attr, flags) < 0) {
    return unlock_and_fail(fmt::format("Failed to open audio stream on {}: {}", source, core->context_error()));
  }
  while (true) {
    const pa_stream_state_t s = pa_stream_get_state(core->stream);
    if (s == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(s)) {
      return unlock_and_fail(fmt::format("Failed to open audio stream on {}: {}", source, core->context_error()));
    }
    pa_threaded_mainloop_wait(core->loop);
  }
  // Set under the lock once the stream is ready: earlier failures are returned from here, later
  // ones go to on_error.
  core->running = true;
  pa_threaded_mainloop_unlock(core->loop);
  // Only the shared pointer moves; the core stays at its address, so the raw pointer held by the
  // PulseAudio callbacks remains valid.
  return std::unique_ptr<InputStream>(new PulseInputStream(std::move(core)));
}

}  // namespace velmora::platform::pulse

/*
 * Asks the PulseAudio server for its sinks, sources and default device names, with calls that
 * block up to a timeout. Query::connect creates a main loop and a context and waits until the
 * context is ready; each request then starts an operation and turns the loop on the calling thread
 * until the answer is in. The callbacks therefore run inside run_until, with no second thread and
 * no locking. They write into a collector on the requesting method's stack, so an operation must
 * not outlive the method that started it.
 */
#include "platform/audio/pulse_query.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>

#include <fmt/format.h>

namespace velmora::platform::pulse {
namespace {

using Clock = std::chrono::steady_clock;

// Gathers one list answer. done is set by the end marker alone, so a list cut short by a timeout
// or a lost connection is not mistaken for a complete one.
struct ListCollector {
  std::vector<DeviceInfo> devices;
  bool done = false;
  bool failed = false;
};

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* out = static_cast<ListCollector*>(userdata);
  // Devices arrive one per call with eol 0. A last call without a device has a positive eol at the
  // end of the list, or a negative one on error.
  if (eol != 0) {
    out->failed = eol < 0;
    out->done = true;
    return;
  }
  DeviceInfo d;
  // Missing strings become empty, as std::string cannot be built from a null pointer. The copy is
  // needed because info is valid only during the call.
  d.name = info->name ? info->name : "";
  d.description = info->description ? info->description : "";
  d.sample_rate = info->sample_spec.rate;
  d.channels = info->sample_spec.channels;
  d.monitor_source = info->monitor_source_name ? info->monitor_source_name : "";
  out->devices.push_back(std::move(d));
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* out = static_cast<ListCollector*>(userdata);
  if (eol != 0) {
    out->failed = eol < 0;
    out->done = true;
    return;
  }
  DeviceInfo d;
  d.name = info->name ? info->name : "";
  d.description = info->description ? info->description : "";
  d.sample_rate = info->sample_spec.rate;
  d.channels = info->sample_spec.channels;
  // A monitor holds the index of its sink here; other sources hold PA_INVALID_INDEX.
  d.is_monitor = info->monitor_of_sink != PA_INVALID_INDEX;
  out->devices.push_back(std::move(d));
}

struct DefaultsCollector {
  ServerDefaults defaults;
  bool done = false;
};

// Without info the names stay empty but the request still counts as answered; an empty name reads
// as no default.
void on_server(pa_context*, const pa_server_info* info, void* userdata) {
  auto* out = static_cast<DefaultsCollector*>(userdata);
  if (info) {
    out->defaults.sink = info->default_sink_name ? info->default_sink_name : "";
    out->defaults.source = info->default_source_name ? info->default_source_name : "";
  }
  out->done = true;
}

// True once connecting has ended either way, so connect checks afterwards which way it went.
bool context_settled(pa_context* context) {
  const pa_context_state_t s = pa_context_get_state(context);
  return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
}

}  // namespace

Query::Query(pa_mainloop* loop, pa_context* context, std::chrono::milliseconds timeout)
    : loop_(loop), context_(context), timeout_(timeout) {}

Query::~Query() {
  // The context goes first because it uses the loop's API.
  if (context_) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_) pa_mainloop_free(loop_);
}

std::expected<std::unique_ptr<Query>, std::string> Query::connect(std::chrono::milliseconds timeout) {
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return std::unexpected(std::string("Failed to connect to PulseAudio: cannot create a main loop"));
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), kClientName);
  if (!context) {
    pa_mainloop_free(loop);
    return std::unexpected(std::string("Failed to connect to PulseAudio: cannot create a context"));
  }
  // From here the Query owns loop and context, so the early returns below free both.
  std::unique_ptr<Query> query(new Query(loop, context, timeout));
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::unexpected(fmt::format("Failed to connect to PulseAudio: {}", query->last_error()));
  }
  if (!query->run_until([&] { return context_settled(context); })) {
    return std::unexpected(std::string("Failed to connect to PulseAudio: the server did not answer in time"));
  }
  if (pa_context_get_state(context) != PA_CONTEXT_READY) {
    return std::unexpected(fmt::format("Failed to connect to PulseAudio: {}", query->last_error()));
  }
  return query;
}

std::string Query::last_error() const { return pa_strerror(pa_context_errno(context_)); }

// Turns the loop until done() holds, testing it before the first turn. Each call gets the full
// timeout, so a connect followed by two requests can take up to three timeouts.
bool Query::run_until(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + timeout_;
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    // The time left is recomputed for each turn, so unrelated events cannot extend the deadline.
    // It is passed in microseconds as an int, which limits the timeout to about 35 minutes.
    if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0) return false;
    if (pa_mainloop_poll(loop_) < 0) return false;
    if (pa_mainloop_dispatch(loop_) < 0) return false;
  }
  return true;
}

// Releases the operation in every case. True means only that waiting ended in time, perhaps
// through a lost connection, so callers also check that their collector is done.
bool Query::wait(pa_operation* op) {
  const bool finished = run_until([&] {
    return pa_operation_get_state(op) != PA_OPERATION_RUNNING || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
  });
  // Cancelling keeps a late answer from writing into a collector that no longer exists.
  if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
  pa_operation_unref(op);
  return finished;
}

std::expected<std::vector<DeviceInfo>, std::string> Query::sinks() {
  ListCollector out;
  pa_operation* op = pa_context_get_sink_info_list(context_, on_sink, &out);
  if (!op) return std::unexpected(fmt::format("Failed to list PulseAudio sinks: {}", last_error()));
  if (!wait(op) || !out.done) return std::unexpected(std::string("Failed to list PulseAudio sinks: no answer"));
  if (out.failed) return std::unexpected(fmt::format("Failed to list PulseAudio sinks: {}", last_error()));
  return std::move(out.devices);
}

// Monitors are included and marked with is_monitor; leaving them out is up to the caller.
std::expected<std::vector<DeviceInfo>, std::string> Query::sources() {
  ListCollector out;
  pa_operation* op = pa_context_get_source_info_list(context_, on_source, &out);
  if (!op) return std::unexpected(fmt::format("Failed to list PulseAudio sources: {}", last_error()));
  if (!wait(op) || !out.done) return std::unexpected(std::string("Failed to list PulseAudio sources: no answer"));
  if (out.failed) return std::unexpected(fmt::format("Failed to list PulseAudio sources: {}", last_error()));
  return std::move(out.devices);
}

std::expected<ServerDefaults, std::string> Query::defaults() {
  DefaultsCollector out;
  pa_operation* op = pa_context_get_server_info(context_, on_server, &out);
  if (!op) return std::unexpected(fmt::format("Failed to read PulseAudio defaults: {}", last_error()));
  if (!wait(op) || !out.done) return std::unexpected(std::string("Failed to read PulseAudio defaults: no answer"));
  return std::move(out.defaults);
}

}  // namespace velmora::platform::pulse

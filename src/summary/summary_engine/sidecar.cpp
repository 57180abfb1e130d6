/*
 * Runs the llama-helper process and carries one request and reply at a time over its pipes.
 * ensure_sidecar_running must have started a helper before send_sidecar_request can succeed; an
 * exchange then takes the exchange lock, writes under the input lock and reads under the output
 * lock. A time-out shuts the helper down, and a closed pipe clears the running flag, so that the
 * next ensure_sidecar_running starts a new one. Starts and shutdowns are serialized by
 * start_mutex, which is taken before the locks on the input, output, child and model. The start
 * counter ties a failure to the helper it came from.
 */
#include "summary/summary_engine/sidecar.h"

#include <cerrno>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "audio/recording_flag.h"
#include "core/log.h"
#include "core/unicode.h"
#include "summary/summary_engine/cpu_counts.h"
#include "summary/summary_engine/protocol.h"
#include "summary/summary_engine/sidecar_parts.h"

namespace velmora::summary_engine {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// On Linux a higher nice value means a lower priority.
constexpr int kBelowNormalNice = 10;

std::string shown(std::optional<std::size_t> count) { return count ? std::to_string(*count) : "unknown"; }

SidecarError failure(std::string message, std::string cause = {}) {
  return SidecarError{SidecarError::Kind::Failed, std::move(message), std::move(cause)};
}

SidecarError cancelled() { return SidecarError{SidecarError::Kind::Cancelled, "cancelled", {}}; }

// The exchange lock, released when the guard goes (or earlier, by hand).
class ExchangeGuard {
 public:
  // Takes over a lock that is already held; constructing the guard does not acquire it.
  explicit ExchangeGuard(ExchangeLock& lock) : lock_(&lock) {}
  ~ExchangeGuard() { release(); }
  ExchangeGuard(const ExchangeGuard&) = delete;
  ExchangeGuard& operator=(const ExchangeGuard&) = delete;
  void release() {
    // Clearing the pointer afterwards makes a second release harmless, so the destructor does not
    // unlock again after a release by hand.
    if (lock_) lock_->unlock();
    lock_ = nullptr;
  }

 private:
  ExchangeLock* lock_;
};

// Counts one request in progress while it lives.
class ActiveRequest {
 public:
  explicit ActiveRequest(std::atomic<std::uint64_t>& count) : count_(count) { ++count_; }
  ~ActiveRequest() { --count_; }
  ActiveRequest(const ActiveRequest&) = delete;
  ActiveRequest& operator=(const ActiveRequest&) = delete;

 private:
  std::atomic<std::uint64_t>& count_;
};

// The time-out of an exchange: the helper is shut down, since its late reply would
// otherwise be read as the answer to the next request.
SidecarError time_out(SidecarParts& parts, std::chrono::milliseconds limit) {
  // The cast drops fractions of a second, so a limit of 1,500 ms is reported as 1 second.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
  VL_ERROR(kSidecarLogTarget, "Request timeout after {}s, shutting down sidecar", seconds.count());
  // Takes start_mutex, so the caller must not hold it.
  shutdown_sidecar(parts);
  return SidecarError{SidecarError::Kind::TimedOut, request_timeout_message(seconds), {}};
}

// Writes the request line and its line feed under the input lock: the number of the
// start whose helper took it, or why not.
std::expected<std::uint64_t, LineFailure> write_request(SidecarParts& parts, std::string_view line,
                                                        SteadyClock::time_point deadline, std::stop_token stop) {
  auto fail = [](const core::PipeError& e, const char* message) {
    using K = core::PipeError::Kind;
    if (e.kind == K::Cancelled) return LineFailure{LineFailure::Kind::Cancelled, cancelled()};
    if (e.kind == K::TimedOut) return LineFailure{LineFailure::Kind::TimedOut, failure("timed out")};
    // EPIPE means that nobody holds the reading end any more, so the helper is gone. Other system
    // errors say nothing about that and stay plain failures.
    auto kind = e.error_number == EPIPE ? LineFailure::Kind::Gone : LineFailure::Kind::Failed;
    return LineFailure{kind, failure(message, e.message)};
  };
  // Held across the text, the line feed and the flush. shutdown_sidecar_locked writes under the
  // same lock, so its request cannot land in the middle of this line.
  std::lock_guard lock(parts.input_mutex);
  if (!parts.input) return std::unexpected(LineFailure{LineFailure::Kind::Failed, failure("Sidecar not running")});
  if (auto w = parts.input->write_all(line, deadline, stop); !w) {
    return std::unexpected(fail(w.error(), "Failed to write request to stdin"));
  }
  if (auto w = parts.input->write_all("\n", deadline, stop); !w) {
    return std::unexpected(fail(w.error(), "Failed to write newline"));
  }
  if (auto w = parts.input->flush(); !w) return std::unexpected(fail(w.error(), "Failed to flush stdin"));
  // Read while the input lock is still held. A restart clears the old input under this lock before
  // it raises the counter, so a present input and this number belong to the same helper.
  return parts.starts.load();
}

}  // namespace

SidecarOptions default_sidecar_options() {
  SidecarOptions options;
  options.environment = process_lookup_environment();
  options.clock = core::system_clock();
  return options;
}

// "+30" gives 30 and "0" gives 0; "", "-5", "30s" and "++5" give the default.
std::uint64_t parse_idle_timeout(const std::optional<std::string>& value) {
  if (!value || !core::is_valid_utf8(*value)) return kDefaultIdleTimeoutSeconds;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return kDefaultIdleTimeoutSeconds;
  }
  std::uint64_t seconds = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  // The digits were checked above, so this catches overflow: 18446744073709551616, one more than
  // 64 bits can hold, gives the default.
  if (ec != std::errc() || end != digits.data() + digits.size()) return kDefaultIdleTimeoutSeconds;
  return seconds;
}

void touch_last_activity(SidecarParts& parts) {
  auto now = parts.clock->steady_now();
  std::unique_lock lock(parts.activity_mutex);
  parts.last_activity = now;
}

std::expected<std::string, LineFailure> read_sidecar_line(SidecarParts& parts, SteadyClock::time_point deadline,
                                                          std::stop_token stop) {
  // Held for the whole wait, so a shutdown cannot reset the output under a reader.
  std::lock_guard lock(parts.output_mutex);
  if (!parts.output) return std::unexpected(LineFailure{LineFailure::Kind::Failed, failure("Sidecar not running")});
  auto line = parts.output->read_line(deadline, stop);
  if (!line) {
    switch (line.error().kind) {
      case core::PipeError::Kind::Cancelled:
        return std::unexpected(LineFailure{LineFailure::Kind::Cancelled, cancelled()});
      case core::PipeError::Kind::TimedOut:
        return std::unexpected(LineFailure{LineFailure::Kind::TimedOut, failure("deadline has elapsed")});
      case core::PipeError::Kind::Failed:
        return std::unexpected(
            LineFailure{LineFailure::Kind::Failed, failure("Failed to read response from stdout", line.error().message)});
    }
  }
  // An empty result is taken as the end of the stream. The test has to come before the trimming
  // below: a line holding a single space passes here and comes back as an empty reply.
  if (line->empty()) {
    return std::unexpected(
        LineFailure{LineFailure::Kind::Gone, failure("Sidecar closed stdout (process may have crashed)")});
  }
  if (!core::is_valid_utf8(*line)) {
    return std::unexpected(LineFailure{
        LineFailure::Kind::Failed, failure("Failed to read response from stdout", "stream did not contain valid UTF-8")});
  }
  return std::string(core::trim_unicode_white_space(*line));
}

void shutdown_sidecar(SidecarParts& parts) {
  std::lock_guard lock(parts.start_mutex);
  shutdown_sidecar_locked(parts);
}

// The caller must hold start_mutex. ensure_sidecar_running calls this form because it already
// holds that lock. With no helper present it just resets the state.
void shutdown_sidecar_locked(SidecarParts& parts) {
  parts.shutting_down = true;
  // When the helper is already marked as not running, the request is skipped, but the child is
  // still waited for and, if need be, killed below.
  if (parts.running) {
    std::lock_guard lock(parts.input_mutex);
    if (parts.input) {
      // One deadline covers both writes, and the wait for the exit below has its own. With the
      // default of 3 s, these steps can take about 6 s before the kill.
      auto deadline = SteadyClock::now() + parts.timings.exit_wait;
      // A helper that cannot take the request is ended below all the same.
      if (parts.input->write_all(serialize_shutdown_request(), deadline)) {
        (void)parts.input->write_all("\n", deadline);
      }
    }
  }
  {
    std::lock_guard lock(parts.child_mutex);
    // Emptying the slot first means that a later shutdown finds no child and does not wait for the
    // same process again. The lock stays held during the wait, so helper_pid() blocks until the
    // process has been dealt with.
    std::optional<core::PipedProcess> child = std::exchange(parts.child, std::nullopt);
    if (child) {
      // Three outcomes: an error from the wait itself, an exit status, or an empty value when the
      // time ran out. The last one leads to the kill.
      auto ended = child->wait_for(parts.timings.exit_wait);
      if (!ended) {
        VL_ERROR(kSidecarLogTarget, "Failed to wait for sidecar: {}", ended.error());
      } else if (*ended) {
        VL_INFO(kSidecarLogTarget, "Sidecar exited with status: {}", (*ended)->describe());
      } else {
        VL_WARN(kSidecarLogTarget, "Sidecar didn't exit gracefully, killing");
        // The wait after the kill has no time limit, so it is entered only if terminate succeeded.
        if (child->terminate()) (void)child->wait();
      }
    }
  }
  {
    std::lock_guard lock(parts.input_mutex);
    parts.input.reset();
  }
  {
    // Comes after the process has been ended. A reader may hold this lock while it waits for a
    // reply, and the end of the helper closes its side of the pipe and lets that reader return.
    std::lock_guard lock(parts.output_mutex);
    parts.output.reset();
  }
  {
    std::unique_lock lock(parts.model_mutex);
    parts.current_model.reset();
  }
  parts.running = false;
  VL_INFO(kSidecarLogTarget, "Sidecar shutdown complete");
}

std::expected<SidecarManager, std::string> SidecarManager::create(const SidecarOptions& options) {
  auto helper = find_llama_helper(options.environment);
  if (!helper) return std::unexpected(helper.error());
  auto parts = std::make_shared<Parts>();
  parts->helper_path = std::move(*helper);
  // The lookup function may be unset; that counts as a missing variable and gives the default.
  parts->idle_timeout =
      parse_idle_timeout(options.environment.get_env ? options.environment.get_env("LLAMA_IDLE_TIMEOUT")
                                                     : std::nullopt);
  parts->timings = options.timings;
  parts->clock = options.clock ? options.clock : core::system_clock();
  // Starts the idle time at creation, before there has been a request.
  parts->last_activity = parts->clock->steady_now();
  VL_INFO(kSidecarLogTarget, "SidecarManager initialized with idle timeout: {}s", parts->idle_timeout);
  VL_INFO(kSidecarLogTarget, "Helper binary path: {}", parts->helper_path.string());
  return SidecarManager(std::move(parts));
}

// Sets the flag without waiting or stopping the helper. A moved-from handle has no parts, and the
// flag now belongs to the new owner.
SidecarManager::~SidecarManager() {
  if (!parts_) return;  // moved from
  parts_->shutting_down = true;
  VL_DEBUG(kSidecarLogTarget, "SidecarManager dropped");
}

// Holds start_mutex from the check to the end of the start, so two callers cannot both find no
// helper and start one each.
std::expected<void, SidecarError> SidecarManager::ensure_sidecar_running(const fs::path& model) {
  Parts& parts = *parts_;
  std::lock_guard start(parts.start_mutex);
  {
    std::shared_lock lock(parts.model_mutex);
    // The running flag matters besides the path: after a closed pipe the model is still recorded,
    // but the cleared flag forces a restart.
    if (parts.current_model && *parts.current_model == model && parts.running) {
      VL_DEBUG(kSidecarLogTarget, "Sidecar already running with correct model");
      summary_engine::touch_last_activity(parts);
      return {};
    }
  }
  // Also sets shutting_down, which is cleared again near the end of a successful start. After a
  // failed start there is no child, and running stays false.
  shutdown_sidecar_locked(parts);

  VL_INFO(kSidecarLogTarget, "Spawning llama-helper sidecar");
  VL_INFO(kSidecarLogTarget,
          "Sidecar CPU: physical_cores={}, available_parallelism={}; chosen_threads is logged by llama-helper",
          shown(physical_core_count()), shown(available_parallelism()));
  VL_INFO(kSidecarLogTarget, "Model path: {}", model.string());

  // Sampled once for this start. Reusing a running helper returns earlier and leaves its priority
  // as it was.
  bool recording = audio::IS_RECORDING.load();
  core::PipedProcessOptions options;
  options.program = parts.helper_path;
  // Passes on the parsed number, not the original text: "+30" arrives as "30" and an unusable
  // value as "300".
  options.added_env = {{"LLAMA_IDLE_TIMEOUT", std::to_string(parts.idle_timeout)}};
  // Below normal priority while a recording runs, so capture keeps its processors.
  if (recording) options.nice = kBelowNormalNice;
  VL_INFO(kSidecarLogTarget, "Spawning llama-helper with {} priority (recording: {})",
          recording ? "BELOW_NORMAL" : "NORMAL", recording);

  auto child = core::PipedProcess::spawn(options);
  if (!child) {
    return std::unexpected(failure(fmt::format("Failed to spawn llama-helper at {}", parts.helper_path.string()),
                                   child.error()));
  }
  // Both pipes are taken before the shared parts change, so a failure here publishes no
  // half-connected helper.
  auto input = child->take_stdin();
  if (!input) return std::unexpected(failure("Failed to get stdin"));
  auto output = child->take_stdout();
  if (!output) return std::unexpected(failure("Failed to get stdout"));

  // Must be raised before the new input is published, so that a writer who finds that input also
  // reads the new number.
  ++parts.starts;
  {
    std::lock_guard lock(parts.child_mutex);
    parts.child = std::move(*child);
  }
  {
    std::lock_guard lock(parts.input_mutex);
    parts.input = std::move(*input);
  }
  {
    std::lock_guard lock(parts.output_mutex);
    parts.output = std::move(*output);
  }
  {
    std::unique_lock lock(parts.model_mutex);
    parts.current_model = model;
  }
  // Set after the child, pipes and model are in place, so that the flag does not announce a helper
  // without its pipes.
  parts.running = true;
  parts.shutting_down = false;
  summary_engine::touch_last_activity(parts);
  VL_INFO(kSidecarLogTarget, "Sidecar spawned successfully");
  // Started after shutting_down is cleared, because the loops end when they see that flag set.
  spawn_sidecar_loops(parts_);
  return {};
}

// The lock wait, the write and the read each get a deadline of `limit` from their own beginning.
// With 5 s an exchange can therefore take about 15 s before it times out.
std::expected<std::string, SidecarError> SidecarManager::send_sidecar_request(std::string_view line,
                                                                             std::chrono::milliseconds limit,
                                                                             std::stop_token stop) {
  Parts& parts = *parts_;
  // Counts from here, so a request still queued for the exchange lock also holds back the graceful
  // shutdown.
  ActiveRequest active(parts.active_requests);

  switch (parts.exchange.lock(SteadyClock::now() + limit, stop)) {
    case ExchangeLock::Acquire::Acquired:
      break;
    case ExchangeLock::Acquire::Cancelled:
      return std::unexpected(cancelled());
    case ExchangeLock::Acquire::TimedOut:
      // This caller never got the exchange lock, so there is nothing to release. The shutdown ends
      // the helper even though another exchange may still be waiting on it.
      return std::unexpected(time_out(parts, limit));
  }
  ExchangeGuard exchange(parts.exchange);

  // Used if the write fails; a successful write replaces it with the number seen under the input
  // lock.
  std::uint64_t start_number = parts.starts.load();
  auto written = write_request(parts, line, SteadyClock::now() + limit, stop);
  if (written) start_number = *written;
  auto reply = written ? read_sidecar_line(parts, SteadyClock::now() + limit, stop)
                       : std::expected<std::string, LineFailure>(std::unexpected(written.error()));
  // Released before the failure is handled, because a time-out runs a shutdown that can last
  // seconds, and other callers should not queue behind it.
  exchange.release();
  if (reply) {
    summary_engine::touch_last_activity(parts);
    return std::move(*reply);
  }
  switch (reply.error().kind) {
    case LineFailure::Kind::TimedOut:
      return std::unexpected(time_out(parts, limit));
    // If this exchange used start 4 and the counter now shows 5, the running flag describes the
    // newer helper and must stay set.
    case LineFailure::Kind::Gone:
      // The helper has ended: the next generation starts a new one instead of failing
      // the same way until the next health check. A helper started meanwhile stays.
      if (parts.starts.load() == start_number) parts.running = false;
      break;
    case LineFailure::Kind::Failed:
    case LineFailure::Kind::Cancelled:
      break;
  }
  return std::unexpected(reply.error().error);
}

void SidecarManager::shutdown_sidecar() { summary_engine::shutdown_sidecar(*parts_); }

// These getters read separate values without a common lock, so two calls in a row may describe
// different moments.
std::uint64_t SidecarManager::idle_timeout_seconds() const { return parts_->idle_timeout; }
bool SidecarManager::running() const { return parts_->running; }
bool SidecarManager::shutting_down() const { return parts_->shutting_down; }
std::uint64_t SidecarManager::active_requests() const { return parts_->active_requests; }

std::optional<fs::path> SidecarManager::current_model() const {
  std::shared_lock lock(parts_->model_mutex);
  return parts_->current_model;
}

// Reports the id as long as the child is held, even if the running flag has already been cleared.
// During a shutdown the call waits for the child lock and then finds nothing.
std::optional<int> SidecarManager::helper_pid() const {
  std::lock_guard lock(parts_->child_mutex);
  if (!parts_->child) return std::nullopt;
  return parts_->child->id();
}

}  // namespace velmora::summary_engine

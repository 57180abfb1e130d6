// The helper process manager: owns the one llama-helper process of the program, starts
// it for a model file, carries request and reply lines over its pipes, watches it with a
// health loop and an idle loop, and stops it.
//
// A `SidecarManager` is a handle to shared parts: copies share every part. Dropping a
// handle sets the shutting-down flag (so the loops end at their next tick) but never
// ends the helper process: a process ends only through `shutdown_sidecar` (or, for a
// manager dropped with its helper still running, with the last reference to its parts).
//
// Threads: every operation may block (pipes, waiting for the process) and belongs on
// the runtime's blocking pool or a thread of its own, never on a task-pool task; all
// are safe from several threads at once. Starts and shutdowns take turns under one
// lock; request exchanges take turns under another, held from the write to the read of
// the reply, so a ping never meets a request's reply. Log records go out under
// "app_lib::summary::summary_engine::sidecar".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "summary/summary_engine/helper_lookup.h"

namespace velmora::summary_engine {

inline constexpr std::uint64_t kDefaultIdleTimeoutSeconds = 300;

// The time figures of the manager.
struct SidecarTimings {
  std::chrono::milliseconds health_interval{30'000};  // health loop: one ping per tick
  std::chrono::milliseconds idle_interval{60'000};    // idle loop: one look per tick
  std::chrono::milliseconds ping_limit{5'000};        // the reply to a ping
  std::chrono::milliseconds exit_wait{3'000};         // a shutdown's wait before the kill
  std::chrono::milliseconds graceful_poll{500};       // graceful shutdown: between looks
  std::chrono::milliseconds graceful_limit{600'000};  // graceful shutdown: longest wait
};

// What a manager is made from; tests replace parts.
struct SidecarOptions {
  HelperLookupEnvironment environment;  // the helper's lookup and LLAMA_IDLE_TIMEOUT
  SidecarTimings timings;
  std::shared_ptr<core::Clock> clock;  // last activity, idle time, graceful limit; null: system
};

// The process's environment, the default timings and the system clock.
SidecarOptions default_sidecar_options();

// LLAMA_IDLE_TIMEOUT as seconds: decimal digits with at most one leading "+" whose
// value fits in 64 bits (0 allowed); anything else, or nothing, gives 300.
std::uint64_t parse_idle_timeout(const std::optional<std::string>& value);

// An exchange's failure.
struct SidecarError {
  enum class Kind {
    Failed,
    Cancelled,  // the caller's stop token fired
    TimedOut,   // the exchange ran over its limit (the helper has been shut down)
  };
  Kind kind = Kind::Failed;
  std::string message;  // the text shown to the user
  std::string cause;    // the system's cause, when there is one

  // The message followed by ": " and the cause, when there is one (for logs).
  std::string chain() const { return cause.empty() ? message : message + ": " + cause; }
};

class SidecarManager {
 public:
  // create_sidecar_manager: finds the helper (its error is this one's), reads the idle
  // time-out, logs both and returns a manager with no helper running.
  static std::expected<SidecarManager, std::string> create(const SidecarOptions& options);

  // A move hands the parts over; the emptied handle counts as never made.
  SidecarManager(SidecarManager&& other) noexcept = default;
  SidecarManager& operator=(const SidecarManager&) = delete;
  ~SidecarManager();

  // Leaves a helper running for `model`: nothing happens but a touch of the last
  // activity when one already runs, healthy, for that file; otherwise any helper is shut
  // down and a new one started (at below-normal priority while a recording runs).
  // Errors: "Failed to spawn llama-helper at {path}" (with the system's cause),
  // "Failed to get stdin", "Failed to get stdout".
  std::expected<void, SidecarError> ensure_sidecar_running(const std::filesystem::path& model);

  // One exchange: writes `line` and a line feed, then reads one reply line (trimmed).
  // `limit` bounds the wait for the exchange lock and the write, and, from the end of
  // the write, the read. Errors: "Sidecar not running", "Failed to write request to
  // stdin", "Failed to write newline", "Failed to flush stdin", "Sidecar closed stdout
  // (process may have crashed)", "Failed to read response from stdout", or after the
  // limit the time-out text with Kind::TimedOut (the helper is shut down first). When
  // `stop` fires the exchange is abandoned at once with Kind::Cancelled (the helper is
  // left as it is).
  std::expected<std::string, SidecarError> send_sidecar_request(std::string_view line,
                                                               std::chrono::milliseconds limit,
                                                               std::stop_token stop = {});

  // Stops the helper if there is one (shutdown request unless it was found unhealthy,
  // up to `exit_wait` for it to end, then a kill) and resets the process parts. Never
  // fails.
  void shutdown_sidecar();

  // What the manager holds right now.
  std::uint64_t idle_timeout_seconds() const;
  bool running() const;
  bool shutting_down() const;
  std::uint64_t active_requests() const;
  std::optional<std::filesystem::path> current_model() const;
  std::optional<int> helper_pid() const;  // the running helper's process id

  struct Parts;

 private:
  explicit SidecarManager(std::shared_ptr<Parts> parts) : parts_(std::move(parts)) {}
  friend void wait_for_sidecar_idle_then_shutdown(std::shared_ptr<SidecarManager> manager);

  std::shared_ptr<Parts> parts_;
};

// The graceful shutdown: sets the shutting-down flag, waits until no request is in
// progress (looking every `graceful_poll`, at most `graceful_limit`), then shuts the
// helper down and releases `manager`. Blocks while it waits.
void wait_for_sidecar_idle_then_shutdown(std::shared_ptr<SidecarManager> manager);

}  // namespace velmora::summary_engine

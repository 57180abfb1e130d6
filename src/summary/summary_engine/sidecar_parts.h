// The shared parts of a `SidecarManager` and the operations on them, for the manager's
// own sources (sidecar.cpp, sidecar_loops.cpp). Nothing outside the manager includes it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>

#include "core/clock.h"
#include "core/piped_process.h"
#include "summary/summary_engine/sidecar.h"

namespace velmora::summary_engine {

inline constexpr const char* kSidecarLogTarget = "app_lib::summary::summary_engine::sidecar";

// A lock whose wait ends at a deadline or when a stop token fires.
class ExchangeLock {
 public:
  enum class Acquire { Acquired, TimedOut, Cancelled };

  Acquire lock(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
    std::unique_lock guard(mutex_);
    if (!cv_.wait_until(guard, stop, deadline, [&] { return !held_; })) {
      return stop.stop_requested() ? Acquire::Cancelled : Acquire::TimedOut;
    }
    held_ = true;
    return Acquire::Acquired;
  }
  bool try_lock() {
    std::lock_guard guard(mutex_);
    if (held_) return false;
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      held_ = false;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any cv_;
  bool held_ = false;
};

struct SidecarManager::Parts {
  std::filesystem::path helper_path;
  std::uint64_t idle_timeout = kDefaultIdleTimeoutSeconds;
  SidecarTimings timings;
  std::shared_ptr<core::Clock> clock;

  std::mutex start_mutex;  // one start or shutdown at a time
  ExchangeLock exchange;   // one request or ping at a time, from its write to its reply

  std::mutex child_mutex;
  std::optional<core::PipedProcess> child;
  std::mutex input_mutex;
  std::optional<core::PipeWriter> input;
  std::mutex output_mutex;
  std::optional<core::PipeLineReader> output;
  std::shared_mutex activity_mutex;
  std::chrono::steady_clock::time_point last_activity;
  std::shared_mutex model_mutex;
  std::optional<std::filesystem::path> current_model;

  std::atomic<bool> running{false};
  std::atomic<bool> shutting_down{false};
  std::atomic<std::uint64_t> active_requests{0};
  std::atomic<std::uint64_t> starts{0};  // one more at every start of a helper
};

using SidecarParts = SidecarManager::Parts;

void touch_last_activity(SidecarParts& parts);
// Shuts the helper down; the caller holds `start_mutex`.
void shutdown_sidecar_locked(SidecarParts& parts);
void shutdown_sidecar(SidecarParts& parts);

// How a wait for a reply line ended without one.
struct LineFailure {
  // Gone: the helper closed its output or its input (a broken pipe).
  enum class Kind { Failed, Gone, TimedOut, Cancelled };
  Kind kind = Kind::Failed;
  SidecarError error;
};

// read_sidecar_line: one trimmed reply line.
std::expected<std::string, LineFailure> read_sidecar_line(SidecarParts& parts,
                                                          std::chrono::steady_clock::time_point deadline,
                                                          std::stop_token stop);

// Starts the health loop and the idle loop of a freshly started helper.
void spawn_sidecar_loops(const std::shared_ptr<SidecarParts>& parts);

}  // namespace velmora::summary_engine

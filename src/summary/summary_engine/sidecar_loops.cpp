// The two background loops of a started helper (health and idle) and the graceful
// shutdown.
#include <algorithm>
#include <thread>

#include "core/log.h"
#include "core/runtime.h"
#include "summary/summary_engine/protocol.h"
#include "summary/summary_engine/sidecar_parts.h"

namespace velmora::summary_engine {
namespace {

using SteadyClock = std::chrono::steady_clock;

// One tick of a loop; false ends the loop.
using Tick = bool (*)(SidecarParts&);

// Runs `tick` at once and then every `period` after `origin` as blocking work, skipping
// the ticks that passed while one ran. The loop holds the parts until it ends.
void run_tick(std::shared_ptr<SidecarParts> parts, Tick tick, SteadyClock::time_point origin,
              std::chrono::milliseconds period) {
  // The next tick is scheduled only from inside the finished one, so ticks of one loop never
  // overlap. The health loop and the idle loop are separate chains, though, and their ticks may
  // run at the same time. A tick that returns false schedules nothing, and the chain's hold on the
  // parts goes with it.
  core::Runtime::global().spawn_blocking([parts = std::move(parts), tick, origin, period]() mutable {
    if (!tick(*parts)) return;
    auto now = SteadyClock::now();
    // The integer division counts whole periods since `origin`, and the added one moves to the
    // next boundary after `now`. With a 10 s period and a tick that ends 23 s after `origin`, 23 /
    // 10 + 1 = 3, so the next tick is due at 30 s. Counting from `origin` keeps slow ticks from
    // shifting the rhythm. `period` must not be zero.
    auto next = origin + ((now - origin) / period + 1) * period;
    core::Runtime::global().schedule_after(next - now, [parts = std::move(parts), tick, origin, period]() mutable {
      run_tick(std::move(parts), tick, origin, period);
    });
  });
}

// Sends a ping and reads its reply, holding the exchange lock.
std::expected<void, std::string> ping(SidecarParts& parts) {
  // One deadline covers both writes and the reply together, so a slow write leaves less time for
  // the answer.
  auto deadline = SteadyClock::now() + parts.timings.ping_limit;
  {
    // The lock spans both writes so that the newline directly follows its request. It is released
    // before the wait for the reply.
    std::lock_guard lock(parts.input_mutex);
    if (!parts.input) return std::unexpected("Sidecar not running");
    if (auto w = parts.input->write_all(serialize_ping_request(), deadline); !w) {
      return std::unexpected(w.error().message);
    }
    if (auto w = parts.input->write_all("\n", deadline); !w) return std::unexpected(w.error().message);
  }
  // The empty stop token never fires, so this wait cannot be cancelled.
  auto line = read_sidecar_line(parts, deadline, {});
  if (!line) return std::unexpected(line.error().error.message);
  return check_ping_reply(*line);
}

// Only the shutdown flag ends this loop. A stopped helper, a request in progress or a failed ping
// just leaves the work to the next tick.
bool health_tick(SidecarParts& parts) {
  if (parts.shutting_down) {
    VL_DEBUG(kSidecarLogTarget, "Health check loop: shutdown flag set, exiting");
    VL_DEBUG(kSidecarLogTarget, "Health check loop exited");
    return false;
  }
  if (!parts.running) {
    VL_DEBUG(kSidecarLogTarget, "Health check loop: sidecar unhealthy, skipping ping");
    return true;
  }
  if (parts.active_requests > 0) return true;
  // A request that got in after the look at the count: its reply must not meet a ping.
  if (!parts.exchange.try_lock()) return true;
  VL_DEBUG(kSidecarLogTarget, "Health check: sending ping");
  auto healthy = ping(parts);
  parts.exchange.unlock();
  if (!healthy) {
    VL_WARN(kSidecarLogTarget, "Health check failed: {}", healthy.error());
    // Only the flag changes here. The helper is not stopped, and later ticks skip the ping while
    // the flag stays false.
    parts.running = false;
  }
  return true;
}

bool idle_tick(SidecarParts& parts) {
  if (parts.shutting_down) {
    VL_DEBUG(kSidecarLogTarget, "Idle check loop: shutdown flag set, exiting");
    VL_DEBUG(kSidecarLogTarget, "Idle check loop exited");
    return false;
  }
  // A running request counts as activity, so a generation longer than the timeout does not get its
  // helper stopped under it.
  if (parts.active_requests > 0) {
    touch_last_activity(parts);
    return true;
  }
  SteadyClock::time_point last;
  {
    std::shared_lock lock(parts.activity_mutex);
    last = parts.last_activity;
  }
  // The clamp matters because of the unsigned cast below: a reading one second before `last` would
  // otherwise become a huge idle time and stop the helper at once.
  auto elapsed = std::max(parts.clock->steady_now() - last, SteadyClock::duration::zero());
  auto idle = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  VL_DEBUG(kSidecarLogTarget, "Idle check: {}s since last activity", idle);
  // Fractions of a second were cut off and the comparison is strict. With a timeout of 300, an
  // idle time of 300.9 s counts as 300 and the helper stays; from 301 s it is shut down.
  if (idle > parts.idle_timeout) {
    VL_INFO(kSidecarLogTarget, "Sidecar idle for {}s (timeout: {}s), shutting down", idle, parts.idle_timeout);
    shutdown_sidecar(parts);
    VL_DEBUG(kSidecarLogTarget, "Idle check loop exited");
    return false;
  }
  return true;
}

}  // namespace

void spawn_sidecar_loops(const std::shared_ptr<SidecarParts>& parts) {
  // Both loops share this origin, so each keeps to multiples of its own interval from the same
  // moment.
  auto now = SteadyClock::now();
  run_tick(parts, health_tick, now, parts->timings.health_interval);
  run_tick(parts, idle_tick, now, parts->timings.idle_interval);
}

void wait_for_sidecar_idle_then_shutdown(std::shared_ptr<SidecarManager> manager) {
  SidecarParts& parts = *manager->parts_;
  VL_INFO(kSidecarLogTarget, "Initiating graceful shutdown of sidecar");
  // Set before the wait, so a loop whose next tick falls within it ends there instead of pinging
  // or starting an idle shutdown.
  parts.shutting_down = true;
  auto started = parts.clock->steady_now();
  for (;;) {
    // The count is read once per round, so the number tested is also the number logged.
    std::uint64_t active = parts.active_requests;
    if (active == 0) {
      VL_INFO(kSidecarLogTarget, "No active requests, proceeding with shutdown");
      break;
    }
    // Looked at only while requests remain, so a count that has reached zero is never reported as
    // a timeout.
    if (parts.clock->steady_now() - started > parts.timings.graceful_limit) {
      VL_WARN(kSidecarLogTarget, "Timed out waiting for active requests ({} active), forcing shutdown", active);
      break;
    }
    VL_DEBUG(kSidecarLogTarget, "Waiting for {} active requests to complete...", active);
    std::this_thread::sleep_for(parts.timings.graceful_poll);
  }
  shutdown_sidecar(parts);
  manager.reset();
}

}  // namespace velmora::summary_engine

// Waiting on the toolkit's loop in a tray test: the icon lives on this thread, so the
// test runs the default main context itself while it waits.
#pragma once

#include <glib.h>

#include <chrono>

namespace velmora::testing {

// Runs the default main context until `done` holds or `timeout` passes.
template <class F>
bool run_loop_until(F done, std::chrono::milliseconds timeout) {
  bool expired = false;
  guint timer = g_timeout_add(
      static_cast<guint>(timeout.count()),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  return done();
}

// Runs what is ready on the default main context until nothing is.
inline void run_loop_until_idle() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace velmora::testing

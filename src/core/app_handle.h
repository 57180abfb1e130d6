// What commands and background tasks receive: the managed state, the event sink, the
// program's folders and the runtime. One per running back end; outlives every task.
#pragma once

#include <memory>

#include "core/clock.h"
#include "core/events.h"
#include "core/paths.h"
#include "core/runtime.h"
#include "core/state.h"

namespace velmora::core {

struct AppHandle {
  StateRegistry state;
  std::shared_ptr<EventSink> events;
  AppPaths paths;
  Runtime* runtime = &Runtime::global();
  std::shared_ptr<Clock> clock = system_clock();
};

}  // namespace velmora::core

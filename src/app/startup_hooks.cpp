#include "app/startup_hooks.h"

namespace velmora::app {

StartupHooks program_startup_hooks() {
  StartupHooks hooks;
  // Notifications and meeting detection install their start-up operations here.
  return hooks;
}

}  // namespace velmora::app

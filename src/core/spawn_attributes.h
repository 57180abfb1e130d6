#pragma once
// Spawn attributes every child of ours starts with: default signal actions and an empty
// mask, so an ignored SIGPIPE or a blocked SIGTERM of this process is not inherited
// through exec. The caller destroys the attributes after the spawn.

#include <signal.h>
#include <spawn.h>

namespace velmora::core {

inline void init_child_spawn_attributes(posix_spawnattr_t& attr) {
  posix_spawnattr_init(&attr);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

}  // namespace velmora::core

#pragma once
// What every child of ours starts with: default signal actions and an empty mask, so an
// ignored SIGPIPE or a blocked SIGTERM of this process is not inherited through exec;
// and no descriptor of this process but the standard streams it is given.

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

namespace velmora::core {

// The caller destroys the attributes after the spawn.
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

// Add as the last of a child's file actions (after its standard streams are set up):
// every descriptor above standard error is closed in the child, also those that a
// library of this process opened without close-on-exec or that another thread has just
// opened, so that no child holds a file, a pipe or a connection of ours.
inline void close_descriptors_above_stderr(posix_spawn_file_actions_t& actions) {
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
}

}  // namespace velmora::core

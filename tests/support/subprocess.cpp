/*
 * Wraps a child process in one blocking call that starts it, waits up to the time-out and returns
 * the result.
 */
#include "support/subprocess.h"

#include "support/child_process.h"

namespace velmora::testing {

ProcessResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                          std::chrono::milliseconds timeout) {
  ChildProcess child(argv, ChildOptions{env, {}, false});
  return child.wait(timeout);
}

}  // namespace velmora::testing

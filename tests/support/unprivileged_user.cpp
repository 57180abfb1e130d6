#include "support/unprivileged_user.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace velmora::testing {
namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

std::string failure(const char* call) { return std::string(call) + " failed: " + std::strerror(errno); }

// A change of the effective ids makes the process undumpable: its /proc entries then
// belong to root, and no one without the capability to trace may attach to it (the leak
// checker's last look at the threads does). Both stay as they were for a test process.
void stay_dumpable() { ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0); }

}  // namespace

UnprivilegedUser::UnprivilegedUser() {
  if (::geteuid() != 0) return;
  // The group first, while root may still change it; root stays the saved id of both.
  if (::setresgid(kNogroup, kNogroup, 0) != 0) {
    error_ = failure("setresgid");
    return;
  }
  if (::setresuid(kNobody, kNobody, 0) != 0) {
    error_ = failure("setresuid");
    ::setresgid(0, 0, 0);
    stay_dumpable();
    return;
  }
  stay_dumpable();
  switched_ = true;
}

UnprivilegedUser::~UnprivilegedUser() {
  if (!switched_) return;
  // Back to root from its saved id; a process that cannot go back must not go on.
  if (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0) std::abort();
  stay_dumpable();
}

}  // namespace velmora::testing

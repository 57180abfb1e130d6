// A test case run as an ordinary user when the test runs as root (as on CI), so that
// file permissions hold for it: root reads and writes files whatever their mode.
#pragma once

#include <string>

namespace velmora::testing {

// While it lives, a process started as root runs as the user and group 65534 ("nobody"),
// every thread of it (the C library changes the ids of all threads), and root stays its
// saved user id, to which the destructor goes back. Made before the case's files, so
// that they belong to that user. Does nothing in a process that is not root.
// Not for use from two threads at once.
class UnprivilegedUser {
 public:
  UnprivilegedUser();
  ~UnprivilegedUser();
  UnprivilegedUser(const UnprivilegedUser&) = delete;
  UnprivilegedUser& operator=(const UnprivilegedUser&) = delete;

  // Empty when the case runs as an ordinary user; otherwise why the switch failed.
  const std::string& error() const { return error_; }

 private:
  bool switched_ = false;
  std::string error_;
};

}  // namespace velmora::testing

/*
 * Changes one environment variable on construction and undoes that on destruction.
 */
#include "support/scoped_env.h"

#include <cstdlib>
#include <ctime>

namespace velmora::testing {

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  // Copied, because changing the variable may invalidate the pointer. Stays empty for an unset
  // variable, which the destructor then removes.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value, 1);
  } else {
    ::unsetenv(name_.c_str());
  }
  ::tzset();
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
  ::tzset();
}

}  // namespace velmora::testing

// An environment variable set (or removed) for the life of an object, then put back as
// it was. The time-zone setting is read again both times, so TZ can be set this way too.
#pragma once

#include <optional>
#include <string>

namespace velmora::testing {

class ScopedEnv {
 public:
  // Sets `name` to `value`; a null `value` removes it.
  ScopedEnv(std::string name, const char* value);
  ScopedEnv(std::string name, const std::string& value) : ScopedEnv(std::move(name), value.c_str()) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace velmora::testing

// The helper's log: one record a line on standard error, in the program's log line
// format, under the target "llama_helper". Standard output never carries a log line.
// Safe from any thread; a record is written with one system call.
#pragma once

#include <string_view>

#include <fmt/format.h>

#include "core/log.h"

namespace velmora::llama_helper {

inline constexpr const char* kLogTarget = "llama_helper";

void write_log(log::Level level, std::string_view message);

template <class... Args>
void log_info(fmt::format_string<Args...> format, Args&&... args) {
  write_log(log::Level::Info, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void log_warn(fmt::format_string<Args...> format, Args&&... args) {
  write_log(log::Level::Warn, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void log_error(fmt::format_string<Args...> format, Args&&... args) {
  write_log(log::Level::Error, fmt::format(format, std::forward<Args>(args)...));
}

// The callback handed to the library: its records at warn and error level go to
// standard error under the target "llama" (continuations follow their record); the
// ones below warn only when `set_library_verbose(true)`.
void library_log_callback(int level, const char* text, void* user_data);
void set_library_verbose(bool verbose);

}  // namespace velmora::llama_helper

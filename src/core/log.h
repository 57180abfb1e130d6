// The process-wide logger.
//
// Usage: `VL_INFO("app_lib", "Loaded {} models", n);` or with named fields
// `velmora::log::write(Level::Info, "app_lib", "Logging set up", {{"level", "info"}});`.
// The level test runs before any formatting. Records made before `init_logging` (or
// `install_logger`) has installed a logger, or after logging was disabled, go nowhere.
//
// Line format, identical in the file and on standard output:
//   2025-03-07T09:15:02.123456Z  INFO app_lib: message name=value
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/clock.h"

namespace velmora::log {

// Ordered from most to least severe; `Off` filters everything.
enum class Level : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Field {
  std::string name;
  std::string value;
};

// The facade's maximum level (Off at process start).
void set_max_level(Level level);
Level max_level();
inline bool enabled(Level level) {
  extern std::atomic<int> g_max_level;
  return static_cast<int>(level) <= g_max_level.load(std::memory_order_relaxed);
}

// Sends one record to the installed logger (if any), after the level test.
void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});
void write(Level level, std::string_view target, std::string_view message, const std::vector<Field>& fields);

// The level chosen by a `VL_LOG_LEVEL` value: "trace", "debug", "warn", "error" exactly;
// anything else (including null, "", "info", "INFO") is Info.
Level level_from_env(const char* value);
// "INFO", "WARN", ... (upper case, not padded).
const char* level_name(Level level);

// One formatted line, without the line feed.
std::string format_record(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                          std::string_view message, const std::vector<Field>& fields);

struct LoggerOptions {
  std::filesystem::path log_dir;
  std::string file_prefix = "velmora.log";
  Level level = Level::Info;
  std::size_t queue_capacity = 128'000;
  std::shared_ptr<core::Clock> clock;  // defaults to the system clock
  // Where each line also goes (with its line feed). Defaults to standard output.
  std::function<void(std::string_view)> console;
};

// Why `install_logger` installed nothing.
struct InstallError {
  enum class Kind {
    AlreadyInstalled,  // a logger is installed already; it stays
    Open,              // today's file cannot be opened
  };
  Kind kind = Kind::Open;
  std::string message;  // "a logger is already installed", or the system's reason and the path
};

// Creates the daily file writer and its thread and installs the logger process-wide.
// From then on every fatal end (`core::fatal_error`) first writes the queued records,
// waiting at most a few seconds for them.
// Fails with Kind::Open when today's file cannot be opened, and with
// Kind::AlreadyInstalled on a second call while a logger is installed.
std::expected<void, InstallError> install_logger(LoggerOptions options);

// Blocks until every queued record has reached the file (tests and orderly exits).
void flush();

// Records dropped because the queue was full.
std::size_t dropped_records();

// Removes the installed logger (tests only); the facade goes back to Off.
void uninstall_logger_for_tests();

// The start-up logging step: resolves and creates the log folder from `log_dir_result`,
// reads VL_LOG_LEVEL, installs the logger and writes the announcement record. On a
// folder failure it prints the "Logging disabled: ..." text to standard error and
// returns (logging stays off); a file that cannot be opened is fatal.
void init_logging(const std::expected<std::filesystem::path, std::string>& log_dir_result);

}  // namespace velmora::log

#define VL_LOG_AT(level, target, ...)                                                  \
  do {                                                                                 \
    if (::velmora::log::enabled(level))                                                \
      ::velmora::log::write(level, target, ::fmt::format(__VA_ARGS__));                \
  } while (0)
#define VL_ERROR(target, ...) VL_LOG_AT(::velmora::log::Level::Error, target, __VA_ARGS__)
#define VL_WARN(target, ...) VL_LOG_AT(::velmora::log::Level::Warn, target, __VA_ARGS__)
#define VL_INFO(target, ...) VL_LOG_AT(::velmora::log::Level::Info, target, __VA_ARGS__)
#define VL_DEBUG(target, ...) VL_LOG_AT(::velmora::log::Level::Debug, target, __VA_ARGS__)
#define VL_TRACE(target, ...) VL_LOG_AT(::velmora::log::Level::Trace, target, __VA_ARGS__)

#include "core/log.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <deque>
#include <expected>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/paths.h"
#include "core/thread.h"
#include "core/time_format.h"

namespace velmora::log {

std::atomic<int> g_max_level{static_cast<int>(Level::Off)};

namespace {

void write_fd(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::mutex g_stdout_mutex;

void default_console(std::string_view line) {
  std::lock_guard lock(g_stdout_mutex);
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A closed or missing standard output is the usual case for a desktop start;
      // only report other failures.
      if (errno != EPIPE && errno != EBADF) {
        std::string msg = std::string("Failed to write log record to stdout: ") + std::strerror(errno) + "\n";
        write_fd(STDERR_FILENO, msg);
      }
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// The daily file writer and its queue.
class Logger {
 public:
  Logger(LoggerOptions options) : options_(std::move(options)) {
    if (!options_.clock) options_.clock = core::system_clock();
    if (!options_.console) options_.console = default_console;
  }

  ~Logger() { stop(); }

  // Writes what is queued, then ends the writer thread. Later records are dropped.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (writer_.joinable()) writer_.join();
  }

  std::expected<void, std::string> open() {
    auto r = open_file(options_.clock->now());
    if (!r) return r;
    writer_ = core::start_thread("log-writer", [this](std::stop_token) {
      writer_id_.store(std::this_thread::get_id());
      writer_loop();
    });
    return {};
  }

  void log(Level level, std::string_view target, std::string_view message, const std::vector<Field>& fields) {
    if (static_cast<int>(level) > static_cast<int>(options_.level)) return;
    std::string line = format_record(options_.clock->now(), level, target, message, fields);
    line.push_back('\n');
    {
      std::lock_guard lock(mutex_);
      if (stopping_ || queue_.size() >= options_.queue_capacity) {
        ++dropped_;
      } else {
        queue_.push_back(line);
        if (writer_waiting_) cv_.notify_one();
      }
    }
    options_.console(line);
  }

  void flush() {
    std::unique_lock lock(mutex_);
    drained_cv_.wait(lock, [&] { return queue_.empty() && !writing_; });
  }

  // As `flush`, but gives up at `deadline`; answers whether everything was written. The
  // writer itself never waits for its own queue.
  bool flush_until(std::chrono::steady_clock::time_point deadline) {
    if (std::this_thread::get_id() == writer_id_.load()) return false;
    std::unique_lock lock(mutex_);
    return drained_cv_.wait_until(lock, deadline, [&] { return queue_.empty() && !writing_; });
  }

  std::size_t dropped() {
    std::lock_guard lock(mutex_);
    return dropped_;
  }

  Level level() const { return options_.level; }

 private:
  static std::int64_t utc_day(std::chrono::system_clock::time_point t) {
    return std::chrono::floor<std::chrono::days>(t).time_since_epoch().count();
  }

  // Opens (appending, creating if needed) the file of the UTC day of `now`.
  std::expected<void, std::string> open_file(std::chrono::system_clock::time_point now) {
    auto path = options_.log_dir / (options_.file_prefix + "." + core::format_date_utc(now));
    // "e": close-on-exec, so that no program started from here holds the log open.
    std::FILE* f = std::fopen(path.c_str(), "ae");
    if (!f) return std::unexpected(std::string(std::strerror(errno)) + ": " + path.string());
    if (file_) std::fclose(file_);
    file_ = f;
    file_day_ = utc_day(now);
    return {};
  }

  void writer_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      writer_waiting_ = true;
      cv_.wait(lock, [&] { return !queue_.empty() || stopping_; });
      writer_waiting_ = false;
      if (queue_.empty() && stopping_) break;
      std::deque<std::string> batch;
      batch.swap(queue_);
      writing_ = true;
      lock.unlock();
      for (auto& line : batch) {
        // The file follows the moment of writing, not the time in the line.
        auto now = options_.clock->now();
        if (utc_day(now) != file_day_) {
          auto r = open_file(now);
          if (!r) {
            write_fd(STDERR_FILENO, "Couldn't create writer for logs: " + r.error() + "\n");
            file_day_ = utc_day(now);  // keep appending to the previous file; report once a day
          }
        }
        if (file_) std::fwrite(line.data(), 1, line.size(), file_);
      }
      if (file_) std::fflush(file_);
      lock.lock();
      writing_ = false;
      if (queue_.empty()) drained_cv_.notify_all();
    }
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }

  LoggerOptions options_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable drained_cv_;
  std::deque<std::string> queue_;
  std::size_t dropped_ = 0;
  bool stopping_ = false;
  bool writing_ = false;
  bool writer_waiting_ = false;
  std::FILE* file_ = nullptr;
  std::int64_t file_day_ = 0;  // days since 1970-01-01 (UTC) of the open file
  std::jthread writer_;
  std::atomic<std::thread::id> writer_id_{};
};

std::mutex g_install_mutex;
// The installed logger. It is never destroyed: records may be made on any thread until
// the very end of the process. Loggers removed by tests are stopped and kept.
Logger* g_logger = nullptr;
std::atomic<Logger*> g_logger_raw{nullptr};
std::atomic<int> g_records_under_way{0};
std::vector<Logger*>* g_retired_loggers = new std::vector<Logger*>();

// How long a fatal end waits for the queued records to reach the file: long enough for
// a busy machine to write them, short enough that a stuck disk cannot hold the exit.
constexpr auto kFatalFlushLimit = std::chrono::seconds(3);

void flush_before_fatal_exit() {
  Logger* logger = g_logger_raw.load(std::memory_order_acquire);
  if (logger && !logger->flush_until(std::chrono::steady_clock::now() + kFatalFlushLimit)) {
    write_fd(STDERR_FILENO, "Some log records were not written before the exit\n");
  }
}

}  // namespace

void set_max_level(Level level) { g_max_level.store(static_cast<int>(level), std::memory_order_relaxed); }

Level max_level() { return static_cast<Level>(g_max_level.load(std::memory_order_relaxed)); }

void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  write(level, target, message, std::vector<Field>(fields));
}

void write(Level level, std::string_view target, std::string_view message, const std::vector<Field>& fields) {
  if (!enabled(level)) return;
  // Counted while it may still reach the logger, so that removing a logger can wait for
  // records under way (their console may be a test's capture about to go away).
  g_records_under_way.fetch_add(1);
  if (Logger* logger = g_logger_raw.load()) logger->log(level, target, message, fields);
  g_records_under_way.fetch_sub(1);
}

Level level_from_env(const char* value) {
  if (!value) return Level::Info;
  std::string_view v(value);
  if (v == "trace") return Level::Trace;
  if (v == "debug") return Level::Debug;
  if (v == "warn") return Level::Warn;
  if (v == "error") return Level::Error;
  return Level::Info;
}

const char* level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    default: return "OFF";
  }
}

std::string format_record(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                          std::string_view message, const std::vector<Field>& fields) {
  std::string line = fmt::format("{} {:>5} {}: {}", core::format_rfc3339_micros_utc(when), level_name(level), target,
                                 message);
  for (const auto& f : fields) {
    line.push_back(' ');
    line += f.name;
    line.push_back('=');
    line += f.value;
  }
  return line;
}

std::expected<void, InstallError> install_logger(LoggerOptions options) {
  std::lock_guard lock(g_install_mutex);
  if (g_logger) {
    return std::unexpected(InstallError{InstallError::Kind::AlreadyInstalled, "a logger is already installed"});
  }
  auto logger = std::make_unique<Logger>(std::move(options));
  auto r = logger->open();
  if (!r) return std::unexpected(InstallError{InstallError::Kind::Open, std::move(r.error())});
  g_logger = logger.release();
  g_logger_raw.store(g_logger, std::memory_order_release);
  set_max_level(g_logger->level());
  core::set_fatal_exit_step(flush_before_fatal_exit);
  return {};
}

void flush() {
  Logger* logger = g_logger_raw.load(std::memory_order_acquire);
  if (logger) logger->flush();
}

std::size_t dropped_records() {
  std::lock_guard lock(g_install_mutex);
  return g_logger ? g_logger->dropped() : 0;
}

void uninstall_logger_for_tests() {
  std::lock_guard lock(g_install_mutex);
  set_max_level(Level::Off);
  g_logger_raw.store(nullptr);
  // Records that took the logger before it was removed end before this returns.
  while (g_records_under_way.load() != 0) std::this_thread::yield();
  if (!g_logger) return;
  g_logger->stop();
  g_retired_loggers->push_back(g_logger);
  g_logger = nullptr;
}

void init_logging(const std::expected<std::filesystem::path, std::string>& log_dir_result) {
  if (!log_dir_result) {
    write_fd(STDERR_FILENO, "Logging disabled: could not resolve app log dir: " + log_dir_result.error() + "\n");
    return;
  }
  const auto& dir = *log_dir_result;
  // Private like the data folder it lies in.
  if (auto made = core::make_private_folders(dir); !made) {
    write_fd(STDERR_FILENO, "Logging disabled: could not create " + dir.string() + ": " +
                                std::generic_category().message(made.error()) + "\n");
    return;
  }
  Level level = level_from_env(std::getenv("VL_LOG_LEVEL"));
  LoggerOptions options;
  options.log_dir = dir;
  options.level = level;
  auto r = install_logger(std::move(options));
  if (!r) {
    if (r.error().kind == InstallError::Kind::AlreadyInstalled) return;
    core::fatal_error("initializing rolling file appender failed: " + r.error().message);
  }
  std::string level_text = level_name(level);
  for (auto& c : level_text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  write(Level::Info, "app_lib", "Logging initialized (daily file + stdout)",
        {{"log_dir", dir.string()}, {"level", level_text}});
}

}  // namespace velmora::log

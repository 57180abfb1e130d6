/*
 * Writes the helper's own records and the library's to standard error, under one mutex so that
 * their texts do not mix. The library may deliver a line in pieces, so the shared state remembers
 * whether its last record was shown and whether the line is still open.
 */
#include "llama_helper/helper_log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>

#include "llama_helper/llama_abi.h"

namespace velmora::llama_helper {
namespace {

std::mutex g_mutex;
std::atomic<bool> g_verbose{false};
// State of the library's record stream (under g_mutex).
bool g_library_record_shown = false;
bool g_line_open = false;  // the last text written did not end its line

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    // write() may take only part of the text; the loop sends the rest.
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to report it
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

log::Level library_level(int level) {
  switch (level) {
    case abi::kLogError:
      return log::Level::Error;
    case abi::kLogWarn:
      return log::Level::Warn;
    case abi::kLogInfo:
      return log::Level::Info;
    default:
      return log::Level::Debug;
  }
}

}  // namespace

void write_log(log::Level level, std::string_view message) {
  std::string line;
  std::lock_guard lock(g_mutex);
  // Ends a library line still open, so this record starts on its own line.
  if (g_line_open) line.push_back('\n');
  g_line_open = false;
  line += log::format_record(std::chrono::system_clock::now(), level, kLogTarget, message, {});
  line.push_back('\n');
  write_stderr(line);
}

void set_library_verbose(bool verbose) { g_verbose.store(verbose); }

void library_log_callback(int level, const char* text, void*) {
  if (!text) return;
  std::string_view piece(text);
  std::lock_guard lock(g_mutex);
  // Must come before the level test: kLogContinue is 5, above kLogWarn at 3, and would pass as a
  // record of its own. A continuation shares the fate of its record.
  if (level == abi::kLogContinue) {
    if (!g_library_record_shown || piece.empty()) return;
    write_stderr(piece);
    g_line_open = piece.back() != '\n';
    return;
  }
  g_library_record_shown = level >= abi::kLogWarn || g_verbose.load();
  if (!g_library_record_shown) return;
  std::string line;
  if (g_line_open) line.push_back('\n');
  line += log::format_record(std::chrono::system_clock::now(), library_level(level), "llama", piece, {});
  g_line_open = line.empty() || line.back() != '\n';
  write_stderr(line);
}

}  // namespace velmora::llama_helper

// The helper's standard output, kept for reply lines alone.
//
// `take_standard_output` moves the process's standard output to a private descriptor
// and points descriptor 1 at standard error, so that whatever the library (or any
// other code) prints to standard output lands among the log lines, never among the
// replies. Call it first thing in main, before any other thread exists.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace velmora::llama_helper {

class ReplyOutput {
 public:
  // Error: the system's cause when there is no standard output to take.
  static std::expected<ReplyOutput, std::string> take_standard_output();

  // Writes `line` and a line feed, all of it, at once (no buffering). False when the
  // reader has gone (the pipe is closed) or writing fails otherwise.
  bool write_line(std::string_view line) const;

 private:
  explicit ReplyOutput(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace velmora::llama_helper

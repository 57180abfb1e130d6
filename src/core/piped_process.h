// A long-lived child process spoken to over its standard input and output (the helper
// processes), beside `run_process` for programs that run to completion.
//
// The child is started with an argument vector, never through a shell, by
// `start_tied_child`: it is killed when this process ends, by any road (a crash, a
// kill), even while it is busy and never reads its input again. Its environment is this
// process's plus the given variables; its standard input and output are pipes whose ends
// in this process are close-on-exec, so no other child ever holds them open (the helper
// sees the end of its input once this side closes it); its standard error is this
// process's; every other descriptor of this process is closed in the child. It starts
// with an empty signal mask and the default actions of SIGPIPE, SIGINT, SIGTERM, SIGHUP
// and SIGCHLD.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/process.h"

namespace velmora::core {

struct PipedProcessOptions {
  std::filesystem::path program;  // absolute or relative path; never searched for
  std::vector<std::string> args;  // without the program name
  // Set in the child on top of this process's environment (replacing a variable of the
  // same name).
  std::vector<std::pair<std::string, std::string>> added_env;
  // The child's nice value, when set: raised to this in the child before it runs the
  // program (never lowered); this process's own stays as it is.
  std::optional<int> nice;
};

// Why a wait on a pipe ended without its data.
struct PipeError {
  enum class Kind { Failed, TimedOut, Cancelled };
  Kind kind = Kind::Failed;
  std::string message;  // for Failed: the system's text, e.g. "Broken pipe (os error 32)"
  int error_number = 0;  // for Failed: the errno value
};

// The writing end of the child's standard input. Closing it (destruction) is the child's
// end of input. Not safe for concurrent use.
class PipeWriter {
 public:
  explicit PipeWriter(int fd) : fd_(fd) {}
  PipeWriter(PipeWriter&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  PipeWriter& operator=(PipeWriter&& other) noexcept;
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;
  ~PipeWriter();

  // Writes every byte of `bytes`, waiting for room in the pipe at most until `deadline`
  // and only while `stop` has not fired. A child that has closed its input gives
  // Failed "Broken pipe (os error 32)". Bytes written before a failure stay written.
  std::expected<void, PipeError> write_all(std::string_view bytes,
                                           std::chrono::steady_clock::time_point deadline =
                                               std::chrono::steady_clock::time_point::max(),
                                           std::stop_token stop = {});
  // Nothing is buffered on this side; kept so callers can state where a flush belongs.
  std::expected<void, PipeError> flush() { return {}; }

 private:
  int fd_ = -1;
};

// The reading end of the child's standard output, with a buffer of its own. Not safe for
// concurrent use.
class PipeLineReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  explicit PipeLineReader(int fd) : fd_(fd) {}
  PipeLineReader(PipeLineReader&& other) noexcept;
  PipeLineReader& operator=(PipeLineReader&& other) noexcept;
  PipeLineReader(const PipeLineReader&) = delete;
  PipeLineReader& operator=(const PipeLineReader&) = delete;
  ~PipeLineReader();

  // The bytes up to and including the next line feed, or up to the end of the stream
  // when it ends first; empty once the stream has ended. No limit on the length. Waits
  // at most until `deadline` (TimedOut) and ends at once when `stop` fires (Cancelled);
  // bytes of an unfinished line stay buffered for the next call.
  std::expected<std::string, PipeError> read_line(std::chrono::steady_clock::time_point deadline =
                                                      std::chrono::steady_clock::time_point::max(),
                                                  std::stop_token stop = {});

 private:
  int fd_ = -1;
  std::string pending_;  // read but not yet returned
  bool ended_ = false;
};

// A running child. Dropping a handle whose process has not been waited for kills the
// process (SIGKILL) and reaps it, so no process or zombie outlives its handle. Not safe
// for concurrent use.
class PipedProcess {
 public:
  // Starts the program. The error is the system's text ("No such file or directory (os
  // error 2)").
  static std::expected<PipedProcess, std::string> spawn(const PipedProcessOptions& options);

  PipedProcess(PipedProcess&& other) noexcept;
  PipedProcess& operator=(PipedProcess&& other) noexcept;
  PipedProcess(const PipedProcess&) = delete;
  PipedProcess& operator=(const PipedProcess&) = delete;
  ~PipedProcess();

  pid_t id() const { return pid_; }

  // The pipe ends, each handed out once (nothing on a second call).
  std::optional<PipeWriter> take_stdin();
  std::optional<PipeLineReader> take_stdout();

  // Waits at most `limit` for the process to end: its status, or nothing while it still
  // runs. The error is the system's text. Polls, so it blocks the calling thread.
  std::expected<std::optional<ExitStatus>, std::string> wait_for(std::chrono::milliseconds limit);
  // Waits for the process to end, without a limit.
  std::expected<ExitStatus, std::string> wait();
  // Asks the system to end the process at once (SIGKILL). The error is the system's text;
  // an already reaped process gives "No such process (os error 3)".
  std::expected<void, std::string> terminate();

 private:
  PipedProcess(pid_t pid, int in_fd, int out_fd) : pid_(pid), in_fd_(in_fd), out_fd_(out_fd) {}
  void release();

  pid_t pid_ = -1;
  bool reaped_ = false;
  int in_fd_ = -1;
  int out_fd_ = -1;
};

}  // namespace velmora::core

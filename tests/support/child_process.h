// A program started in the background for a test: its output is collected while it
// runs, signals can be sent to it, and it is killed when the handle goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/subprocess.h"

namespace velmora::testing {

struct ChildOptions {
  std::map<std::string, std::string> env;  // added to (or replacing) the inherited environment
  std::vector<std::string> unset_env;      // removed from the inherited environment
  bool close_stdout = false;               // start with no standard output at all
  bool pipe_stdin = false;                 // standard input is a pipe (write_stdin), not /dev/null
};

class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
  ~ChildProcess();  // kills the process (SIGKILL) if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& start_error() const { return start_error_; }
  pid_t pid() const { return pid_; }

  // Collects output until standard output (or standard error) contains `text`, the
  // process closes its output, or `timeout` passes. True when the text was seen.
  bool wait_for_stdout(std::string_view text, std::chrono::milliseconds timeout);
  bool wait_for_stderr(std::string_view text, std::chrono::milliseconds timeout);

  void send_signal(int sig);

  // With `pipe_stdin`: writes all of `text` to the child's standard input. False when
  // the pipe is closed or broken (the child has gone).
  bool write_stdin(std::string_view text);
  // Closes the child's standard input (it reads the end of input).
  void close_stdin();

  // The next whole line of standard output after those already taken (without its line
  // feed); nullopt when none is complete within `timeout` or the output has closed.
  std::optional<std::string> next_stdout_line(std::chrono::milliseconds timeout);

  // Waits for the process to end (killed after `timeout`) and returns its status and
  // everything it wrote.
  ProcessResult wait(std::chrono::milliseconds timeout);

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  // Reads what is available, waiting at most until `deadline`: the number of streams
  // that had something, or -1 once both outputs are closed.
  int pump(std::chrono::steady_clock::time_point deadline);
  bool wait_for(const std::string& stream, std::string_view text, std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int in_fd_ = -1;
  std::size_t lines_taken_ = 0;  // bytes of out_ already returned as lines
  bool reaped_ = false;
  std::string start_error_;
  std::string out_;
  std::string err_;
};

}  // namespace velmora::testing

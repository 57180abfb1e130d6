// Running external programs (the encoder and joiner, the folder opener, helpers).
//
// Programs are started with an argument vector, never through a shell. The child gets
// an empty signal mask and the default actions of SIGPIPE, SIGINT, SIGTERM, SIGHUP and
// SIGCHLD back (this process ignores or blocks some of them). It holds no descriptor of
// this process but its three standard streams: every descriptor above 2 is closed in
// the child.
//
// `run_process` runs a program to completion: its standard output and standard error
// are read with poll while its standard input is being written, so a program that talks
// a lot before it has read all of its input cannot stall the writer. Standard input is
// either the given bytes or /dev/null. Its child never outlives the calling thread,
// which waits for it: when this process ends, by any road (a crash, SIGKILL), the
// kernel kills the child too (SIGKILL). Between fork and exec it is set up with system
// calls only, as posix_spawn does, because posix_spawn cannot ask for that.
//
// `start_tied_child` starts a long-lived child that is talked to and waited for later,
// from any thread (the helper processes): it too is killed (SIGKILL) when this process
// ends, by any road, and is set up the same way.
//
// `start_detached_process` starts a program with posix_spawn that is meant to go on
// after this process (the file manager, the browser).
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace velmora::core {

// How a child process ended.
struct ExitStatus {
  enum class Kind { Exited, Signalled };
  Kind kind = Kind::Exited;
  int value = 0;  // the exit code, or the signal number

  bool success() const { return kind == Kind::Exited && value == 0; }
  // "exit code: 1"; a code with its top bit set in hexadecimal ("exit code: 0x80000000");
  // a death by signal as "signal: 9 (SIGKILL)".
  std::string describe() const;
};

// The exit status that waitpid() reported as `wstatus`.
ExitStatus exit_status_from_wait(int wstatus);

struct ProcessRequest {
  std::filesystem::path program;  // absolute or relative path; never searched for
  std::vector<std::string> args;  // without the program name
  // Written to the child's standard input, which is then closed. Without it the child
  // reads /dev/null.
  std::optional<std::span<const std::byte>> input;
  // When false, the child's output goes to /dev/null instead of being collected.
  bool capture_output = true;
  // When it fires, the child is asked to end (SIGTERM); one still there after
  // `stop_grace` is killed (SIGKILL). It is reaped, and the run fails Cancelled.
  std::stop_token stop;
  std::chrono::milliseconds stop_grace{2000};
};

struct ProcessOutput {
  ExitStatus status;
  std::string out;  // standard output, as read
  std::string err;  // standard error, as read
};

struct ProcessError {
  enum class Kind { Spawn, Write, Wait, Cancelled };
  Kind kind = Kind::Spawn;
  std::string message;  // the operating system's text, e.g. "Broken pipe (os error 32)"
};

// Runs the request to completion. A write failure (for example the child ended early
// and the pipe broke) ends the run with Kind::Write; the child is still reaped, so no
// zombie is left behind. Safe to call from several threads at once.
std::expected<ProcessOutput, ProcessError> run_process(const ProcessRequest& request);

struct TiedChildRequest {
  std::filesystem::path program;  // absolute or relative path; never searched for
  std::vector<std::string> args;  // without the program name
  // Become the child's standard input, output and error (this process keeps its own).
  std::array<int, 3> streams{STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
  // "NAME=value" entries; none: this process's environment.
  std::optional<std::vector<std::string>> environment;
  // The child's nice value is raised to this before it runs the program (never lowered).
  std::optional<int> nice;
};

// Starts the child of `request` and returns its process id without waiting; the caller
// reaps it (waitpid, from any thread). The child is killed (SIGKILL) when this process
// ends: the start runs on a thread that lives as long as the process, as the kernel
// ties a child to the thread that made it. The error is the errno value of the failed
// start (a program that cannot be run: ENOENT, EACCES). Safe from any thread.
std::expected<pid_t, int> start_tied_child(const TiedChildRequest& request);

// Starts `program` with `args` and returns without waiting for it. A program name
// without a '/' is looked up on PATH. The child reads /dev/null and writes to this
// process's standard output and error; it is reaped by blocking work on the global
// runtime once it ends. Fails with the operating system's text ("No such file or
// directory") when the program cannot be started. Safe from any thread.
std::expected<void, std::string> start_detached_process(const std::string& program,
                                                        const std::vector<std::string>& args);

}  // namespace velmora::core

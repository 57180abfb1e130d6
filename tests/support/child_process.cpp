/*
 * Starts a program with its outputs on pipes and gathers what it writes while a test waits on it.
 * The waiting methods share one step, pump(), which polls both outputs and appends to out_ and
 * err_, so neither pipe fills up while the other is being watched. Nothing is read between calls;
 * the buffers grow only inside a wait. wait() collects the exit status and sets reaped_, after
 * which the pid is no longer signalled.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/time_scale.h"

extern char** environ;

namespace velmora::testing {

// A failed start does not throw: pid_ stays -1 and start_error_ holds the reason, which wait()
// later returns as the error output.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  int in_pipe[2] = {-1, -1};
  // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 do not
  // inherit the flag and stay open. Otherwise the child would hold the write end of its own input
  // and never see it end.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
      (options.pipe_stdin && pipe2(in_pipe, O_CLOEXEC) != 0)) {
    start_error_ = std::strerror(errno);
    return;
  }
  // Removals come before additions, so a name in both unset_env and env ends up set to the value
  // from env.
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& name : options.unset_env) merged.erase(name);
  for (const auto& [k, v] : options.env) merged[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
  // The pointers are taken only once env_strings is complete, since a growing vector may move its
  // strings and leave them dangling. The same holds for args and argp.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.pipe_stdin) {
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  // With no child holding the write end, out_fd_ reports end of input as soon as the parent closes
  // its copy.
  if (options.close_stdout) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  }
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  pid_t pid = 0;
  // Looks the program up in PATH, and returns the error number instead of setting errno.
  int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends, or reading would never reach the end of output and pump()
  // could not report both streams closed.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (options.pipe_stdin) {
    close(in_pipe[0]);
    in_fd_ = in_pipe[1];
  }
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  if (rc != 0) {
    start_error_ = std::strerror(rc);
    return;
  }
  pid_ = pid;
}

ChildProcess::~ChildProcess() {
  // A reaped pid may already belong to another process, hence the check. Waiting after the kill
  // leaves no zombie.
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
  if (in_fd_ >= 0) close(in_fd_);
}

bool ChildProcess::write_stdin(std::string_view text) {
  while (!text.empty()) {
    if (in_fd_ < 0) return false;
    // A write may take only part of the text, so the loop goes on with the rest.
    ssize_t n = write(in_fd_, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void ChildProcess::close_stdin() {
  if (in_fd_ >= 0) close(in_fd_);
  in_fd_ = -1;
}

std::optional<std::string> ChildProcess::next_stdout_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
  for (;;) {
    // out_ is never shortened; lines_taken_ marks how far lines were handed out. With "a\nbc" the
    // first call returns "a" and moves the mark to 2, and "bc" is held back until its line feed
    // arrives.
    auto end = out_.find('\n', lines_taken_);
    if (end != std::string::npos) {
      std::string line = out_.substr(lines_taken_, end - lines_taken_);
      lines_taken_ = end + 1;
      return line;
    }
    if (out_fd_ < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    if (pump(deadline) < 0) return std::nullopt;
  }
}

int ChildProcess::pump(std::chrono::steady_clock::time_point deadline) {
  // poll() skips negative descriptors, so a stream already closed can stay in the array.
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (out_fd_ < 0 && err_fd_ < 0) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // A deadline already past gives 0, a look without waiting. Longer waits are cut to a second, so
  // callers must loop and check their own deadline.
  int wait_ms = static_cast<int>(std::clamp<long long>(left.count(), 0, 1000));
  if (poll(fds, 2, wait_ms) <= 0) return 0;
  int events = 0;
  char buf[8192];
  int* owned[2] = {&out_fd_, &err_fd_};
  std::string* sinks[2] = {&out_, &err_};
  for (int i = 0; i < 2; ++i) {
    // A hang-up is read as well: bytes may still be in the pipe, and only a read of 0 shows its
    // end.
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t n = read(fds[i].fd, buf, sizeof buf);
    ++events;
    if (n <= 0) {
      close(*owned[i]);
      *owned[i] = -1;
    } else {
      sinks[i]->append(buf, static_cast<std::size_t>(n));
    }
  }
  if (out_fd_ < 0 && err_fd_ < 0) return -1;
  return events;
}

// `stream` refers to out_ or err_, which pump() extends during the loop. The search covers
// everything collected so far, so text that arrived before the call matches at once.
bool ChildProcess::wait_for(const std::string& stream, std::string_view text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
  for (;;) {
    if (stream.find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (pump(deadline) < 0) return stream.find(text) != std::string::npos;
  }
}

bool ChildProcess::wait_for_stdout(std::string_view text, std::chrono::milliseconds timeout) {
  return wait_for(out_, text, timeout);
}

bool ChildProcess::wait_for_stderr(std::string_view text, std::chrono::milliseconds timeout) {
  return wait_for(err_, text, timeout);
}

void ChildProcess::send_signal(int sig) {
  if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

ProcessResult ChildProcess::wait(std::chrono::milliseconds timeout) {
  ProcessResult result;
  if (pid_ <= 0) {
    result.err = start_error_;
    return result;
  }
  auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
  int status = 0;
  for (;;) {
    pid_t done = reaped_ ? pid_ : waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      // After this kill the status normally reports SIGKILL, which is how a caller can tell a
      // timeout from an ordinary exit.
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    // Output is drained while waiting because a child blocked on a full pipe would never exit. The
    // 50 ms slices let the exit be noticed even when the pipes stay open and silent.
    if (pump(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) < 0) {
      // Outputs closed: the process is ending (or closed them itself); poll its status.
      usleep(5'000);
    }
  }
  reaped_ = true;
  // Whatever is still buffered in the pipes.
  while (pump(std::chrono::steady_clock::now()) > 0) {
  }
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  result.out = out_;
  result.err = err_;
  return result;
}

}  // namespace velmora::testing

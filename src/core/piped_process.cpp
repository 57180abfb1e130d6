/*
 * Runs a child program with its standard input and output on pipes, and gives the caller a writer,
 * a line reader and ways to wait for or kill the child. The parent's pipe ends are non-blocking:
 * reads and writes are tried first, and only when the pipe is full or empty do they poll, which is
 * where deadlines and stop requests take effect. Each descriptor has one owner at a time, passed
 * on by taking or moving, with -1 for none. A process object that is destroyed before its child
 * was collected kills the child and reaps it.
 */
#include "core/piped_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "core/file_io.h"

extern char** environ;

namespace velmora::core {
namespace {

using SteadyClock = std::chrono::steady_clock;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Milliseconds poll may wait before `deadline` (-1: no deadline), at most a day.
int poll_timeout(SteadyClock::time_point deadline) {
  if (deadline == SteadyClock::time_point::max()) return -1;
  // Rounded up, so 0.4 ms left becomes a wait of 1 ms; rounded down it would be 0 and the caller's
  // loop would spin until the deadline. A deadline already past gives 0, a poll that only looks.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 86'400'000));
}

// An event descriptor that becomes readable when `stop` fires; none when it never can.
class StopSignal {
 public:
  explicit StopSignal(const std::stop_token& stop) {
    if (!stop.stop_possible()) return;
    // Non-blocking, so the callback, which runs on the thread that requests the stop, cannot be
    // held up by its write.
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ < 0) return;
    callback_.emplace(stop, Notify{fd_});
  }
  ~StopSignal() {
    callback_.reset();  // waits for a running callback before the descriptor goes
    close_fd(fd_);
  }
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;
  int fd() const { return fd_; }

 private:
  struct Notify {
    int fd;
    void operator()() const {
      // An eventfd takes writes of an eight-byte integer. The count is not read back, so the
      // descriptor stays readable and a poll that starts after the stop returns at once.
      std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
    }
  };
  int fd_ = -1;
  std::optional<std::stop_callback<Notify>> callback_;
};

// Waits until `fd` is ready for `events`: nothing when it is (or has hung up), else why not.
std::optional<PipeError> wait_ready(int fd, short events, SteadyClock::time_point deadline, const std::stop_token& stop) {
  StopSignal signal(stop);
  for (;;) {
    // Tested before each poll, so a stop that is already requested wins even over a descriptor
    // that is ready.
    if (stop.stop_requested()) return PipeError{PipeError::Kind::Cancelled, "cancelled"};
    std::array<pollfd, 2> fds{{{fd, events, 0}, {signal.fd(), POLLIN, 0}}};
    nfds_t count = signal.fd() >= 0 ? 2 : 1;
    int timeout = poll_timeout(deadline);
    int n = ::poll(fds.data(), count, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PipeError{PipeError::Kind::Failed, os_error_text(errno), errno};
    }
    // Hang-up and error bits arrive here without being asked for. They count as ready, because the
    // caller's next read or write then reports the end or the error itself.
    if (fds[0].revents != 0) return std::nullopt;
    if (stop.stop_requested()) return PipeError{PipeError::Kind::Cancelled, "cancelled"};
    // A timed-out poll alone is not enough: its wait is capped at a day, so a later deadline needs
    // another turn.
    if (n == 0 && SteadyClock::now() >= deadline) return PipeError{PipeError::Kind::TimedOut, "timed out"};
  }
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// This process's environment with `added` set on top.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& added) {
  std::set<std::string, std::less<>> replaced;
  for (const auto& [name, value] : added) replaced.insert(name);
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (replaced.contains(entry.substr(0, eq))) continue;
    out.emplace_back(entry);
  }
  for (const auto& [name, value] : added) out.push_back(name + "=" + value);
  return out;
}

struct Spawned {
  pid_t pid = -1;
  int in_fd = -1;
  int out_fd = -1;
};

std::expected<Spawned, int> spawn_now(const PipedProcessOptions& options) {
  int in[2], out[2];
  // Close-on-exec keeps these ends out of other programs started meanwhile. A stray copy of the
  // write end would keep a reader from ever seeing the end.
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(errno);
  if (::pipe2(out, O_CLOEXEC) != 0) {
    // Saved first, as the closes below may change errno.
    int e = errno;
    ::close(in[0]);
    ::close(in[1]);
    return std::unexpected(e);
  }

  TiedChildRequest request;
  request.program = options.program;
  request.args = options.args;
  request.streams = {in[0], out[1], STDERR_FILENO};
  request.environment = child_environment(options.added_env);
  request.nice = options.nice;
  // Whether or not the start worked, this process then closes its copies of the child's ends.
  // While it held out[1], reading the output would never come to an end; while it held in[0],
  // writing to a dead child would not fail with EPIPE.
  auto started = start_tied_child(request);
  ::close(in[0]);
  ::close(out[1]);
  if (!started) {
    ::close(in[1]);
    ::close(out[0]);
    return std::unexpected(started.error());
  }
  // The flag belongs to one end of a pipe, so the child's own ends keep blocking as ordinary
  // programs expect.
  set_nonblocking(in[1]);
  set_nonblocking(out[0]);
  return Spawned{*started, in[1], out[0]};
}

}  // namespace

PipeWriter& PipeWriter::operator=(PipeWriter&& other) noexcept {
  if (this != &other) {
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

PipeWriter::~PipeWriter() { close_fd(fd_); }

// Loops over partial writes until all bytes are in the pipe, which does not mean that the child
// has read them. The deadline and the stop matter only while the pipe is full. After a failure,
// part of the bytes may already have gone out, and the result does not say how many.
std::expected<void, PipeError> PipeWriter::write_all(std::string_view bytes, SteadyClock::time_point deadline,
                                                     std::stop_token stop) {
  if (fd_ < 0) return std::unexpected(PipeError{PipeError::Kind::Failed, os_error_text(EBADF), EBADF});
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (auto why = wait_ready(fd_, POLLOUT, deadline, stop)) return std::unexpected(*why);
      continue;
    }
    int error = n < 0 ? errno : EIO;
    return std::unexpected(PipeError{PipeError::Kind::Failed, os_error_text(error), error});
  }
  return {};
}

PipeLineReader::PipeLineReader(PipeLineReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pending_(std::move(other.pending_)), ended_(other.ended_) {}

PipeLineReader& PipeLineReader::operator=(PipeLineReader&& other) noexcept {
  if (this != &other) {
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
    pending_ = std::move(other.pending_);
    ended_ = other.ended_;
  }
  return *this;
}

PipeLineReader::~PipeLineReader() { close_fd(fd_); }

// Returns one line with its line feed, buffering what was read beyond it: from "ab\ncd" comes
// "ab\n", and "cd" stays for the next call. At the end of the stream the unfinished rest is
// returned, then empty strings. An empty result therefore means the end, as a blank line still has
// its line feed. After a timeout or a cancel the partial line stays buffered, so a later call can
// continue it.
std::expected<std::string, PipeError> PipeLineReader::read_line(SteadyClock::time_point deadline, std::stop_token stop) {
  std::size_t scanned = 0;
  for (;;) {
    auto lf = pending_.find('\n', scanned);
    if (lf != std::string::npos) {
      std::string line = pending_.substr(0, lf + 1);
      pending_.erase(0, lf + 1);
      return line;
    }
    // The bytes searched so far hold no line feed, so the next search begins with the new ones and
    // a long line is not scanned again from its start.
    scanned = pending_.size();
    if (ended_ || fd_ < 0) return std::exchange(pending_, std::string());

    std::array<char, kBufferSize> buffer;
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n > 0) {
      pending_.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0) {
      ended_ = true;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto why = wait_ready(fd_, POLLIN, deadline, stop)) return std::unexpected(*why);
    } else {
      return std::unexpected(PipeError{PipeError::Kind::Failed, os_error_text(errno), errno});
    }
  }
}

std::expected<PipedProcess, std::string> PipedProcess::spawn(const PipedProcessOptions& options) {
  // A child that ends early must give the writer EPIPE, not a signal.
  static std::once_flag sigpipe_once;
  std::call_once(sigpipe_once, [] { ::signal(SIGPIPE, SIG_IGN); });

  std::expected<Spawned, int> spawned = spawn_now(options);
  if (!spawned) return std::unexpected(os_error_text(spawned.error()));
  return PipedProcess(spawned->pid, spawned->in_fd, spawned->out_fd);
}

PipedProcess::PipedProcess(PipedProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(other.reaped_),
      in_fd_(std::exchange(other.in_fd_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)) {}

PipedProcess& PipedProcess::operator=(PipedProcess&& other) noexcept {
  if (this != &other) {
    // Assigning over an object whose child has not been collected kills that child and waits for
    // it first.
    release();
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = other.reaped_;
    in_fd_ = std::exchange(other.in_fd_, -1);
    out_fd_ = std::exchange(other.out_fd_, -1);
  }
  return *this;
}

PipedProcess::~PipedProcess() { release(); }

void PipedProcess::release() {
  close_fd(in_fd_);
  close_fd(out_fd_);
  // The pid must be positive, since kill with -1 would signal every process it may reach. Once
  // reaped, the number can belong to an unrelated process, so it must not be signalled again.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    int wstatus = 0;
    while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
}

// Hands the pipe over once; a second call gives nothing. The child sees the end of its input when
// the writer is destroyed, so a child that reads to the end needs that before a wait can succeed.
std::optional<PipeWriter> PipedProcess::take_stdin() {
  if (in_fd_ < 0) return std::nullopt;
  return PipeWriter(std::exchange(in_fd_, -1));
}

std::optional<PipeLineReader> PipedProcess::take_stdout() {
  if (out_fd_ < 0) return std::nullopt;
  return PipeLineReader(std::exchange(out_fd_, -1));
}

// Polls without blocking, at least once, so a limit of zero just asks whether the child has ended.
// An empty optional means that it is still running, and it may be waited for again.
std::expected<std::optional<ExitStatus>, std::string> PipedProcess::wait_for(std::chrono::milliseconds limit) {
  auto deadline = SteadyClock::now() + limit;
  auto delay = std::chrono::microseconds(200);
  for (;;) {
    int wstatus = 0;
    pid_t r = ::waitpid(pid_, &wstatus, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return exit_status_from_wait(wstatus);
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    auto now = SteadyClock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<SteadyClock::duration>(delay, deadline - now));
    // The pause doubles from 0.2 ms through 6.4 ms to 12.8 ms and then stays there: a quick exit
    // is noticed soon, a long wait costs little. The last pause is cut to the time left.
    if (delay < std::chrono::milliseconds(10)) delay *= 2;
  }
}

std::expected<ExitStatus, std::string> PipedProcess::wait() {
  int wstatus = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &wstatus, 0);
    if (r == pid_) {
      reaped_ = true;
      return exit_status_from_wait(wstatus);
    }
    if (r < 0 && errno != EINTR) return std::unexpected(os_error_text(errno));
  }
}

// Only sends the signal. The child remains to be collected by a wait or by the destructor, and a
// child already collected gives the ESRCH text.
std::expected<void, std::string> PipedProcess::terminate() {
  if (reaped_ || pid_ <= 0) return std::unexpected(os_error_text(ESRCH));
  if (::kill(pid_, SIGKILL) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace velmora::core

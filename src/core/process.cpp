#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/spawn_attributes.h"
#include "core/runtime.h"

extern char** environ;

namespace velmora::core {

ExitStatus exit_status_from_wait(int wstatus) {
  if (WIFSIGNALED(wstatus)) return {ExitStatus::Kind::Signalled, WTERMSIG(wstatus)};
  return {ExitStatus::Kind::Exited, WEXITSTATUS(wstatus)};
}

namespace {

// Closes a descriptor once; -1 means "nothing held".
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

std::expected<Pipe, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// File actions for the child's standard streams.
class SpawnFiles {
 public:
  SpawnFiles() { posix_spawn_file_actions_init(&actions_); }
  SpawnFiles(const SpawnFiles&) = delete;
  SpawnFiles& operator=(const SpawnFiles&) = delete;
  ~SpawnFiles() { posix_spawn_file_actions_destroy(&actions_); }
  void dup2(int from, int to) { posix_spawn_file_actions_adddup2(&actions_, from, to); }
  void open_dev_null(int fd, int flags) { posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", flags, 0); }
  // The last action: nothing above the standard streams stays open in the child.
  void close_the_rest() { close_descriptors_above_stderr(actions_); }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Starts the child; 0 or the error number. The child starts with default signal
// actions and an empty mask: an ignored SIGPIPE or a blocked SIGTERM would otherwise be
// inherited through exec. It holds only its standard streams as `files` set them up.
int spawn(std::string program, const std::vector<std::string>& arguments, bool search_path, SpawnFiles& files,
          pid_t& pid) {
  files.close_the_rest();
  posix_spawnattr_t attr;
  init_child_spawn_attributes(attr);

  std::vector<std::string> args = arguments;
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int rc = search_path ? ::posix_spawnp(&pid, program.c_str(), files.get(), &attr, argv.data(), environ)
                       : ::posix_spawn(&pid, program.c_str(), files.get(), &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  return rc;
}

// What a child that dies with its parent does between fork and exec. Everything is
// prepared before the fork: the child shares this process's memory until it execs, so
// it makes system calls only (no allocation, no lock).
struct TiedChild {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;             // null: this process's environment
  std::array<int, 3> streams{-1, -1, -1};  // become descriptors 0, 1 and 2
  pid_t parent = 0;
  int report_fd = -1;  // close-on-exec; carries the errno of a failed exec
  bool raise_nice = false;
  int nice = 0;  // with `raise_nice`: the child's nice value is raised to this, never lowered
};

[[noreturn]] void exec_tied_child(const TiedChild& child) {
  // Handlers of this process mean nothing after exec, and one must not run here before
  // it; the signals this process ignores or blocks for itself get their defaults back.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0) continue;
    const bool reset = current.sa_handler != SIG_DFL &&
                       (current.sa_handler != SIG_IGN || sig == SIGPIPE || sig == SIGINT || sig == SIGTERM ||
                        sig == SIGHUP || sig == SIGCHLD);
    if (reset) ::sigaction(sig, &defaults, nullptr);
  }
  int error_number = 0;
  // Killed when the thread that started it ends, which for `run_process` is never
  // before the child has been reaped, and for `start_tied_child` never before this
  // process ends: so when this process dies, so does the child.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) error_number = errno;
  // The parent may have died before the line above took effect.
  if (error_number == 0 && ::getppid() != child.parent) error_number = ESRCH;
  for (int target = 0; target < 3 && error_number == 0; ++target) {
    const int fd = child.streams[static_cast<std::size_t>(target)];
    const int rc = fd == target ? ::fcntl(fd, F_SETFD, 0) : ::dup2(fd, target);
    if (rc < 0) error_number = errno;
  }
  if (error_number == 0) {
    // Nothing above the standard streams is inherited but the report pipe, which
    // closes itself at exec.
    if (child.report_fd > 3) ::close_range(3, static_cast<unsigned>(child.report_fd - 1), 0);
    ::close_range(static_cast<unsigned>(child.report_fd + 1), ~0U, 0);
    if (child.raise_nice) {
      errno = 0;
      const int current = ::getpriority(PRIO_PROCESS, 0);
      if (errno == 0 && child.nice > current) ::setpriority(PRIO_PROCESS, 0, child.nice);
    }
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    ::execve(child.program, child.argv, child.envp ? child.envp : environ);
    error_number = errno;
  }
  while (::write(child.report_fd, &error_number, sizeof error_number) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Starts `program` (never searched for) with `streams` as its standard input, output
// and error, tied to the calling thread: the child is killed (SIGKILL) when that thread
// ends, so a caller that waits for the child on the same thread leaves no child behind
// when this process ends for whatever reason. Otherwise as `spawn`. 0 or the error
// number.
int spawn_tied(std::string program, const std::vector<std::string>& arguments, const std::array<int, 3>& streams,
               pid_t& pid, const std::optional<std::vector<std::string>>& environment = std::nullopt,
               std::optional<int> nice = std::nullopt) {
  std::vector<std::string> args = arguments;
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = environment.value_or(std::vector<std::string>());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  TiedChild child;
  child.program = program.c_str();
  child.argv = argv.data();
  child.envp = environment ? envp.data() : nullptr;
  child.raise_nice = nice.has_value();
  child.nice = nice.value_or(0);
  child.streams = streams;
  child.parent = ::getpid();
  child.report_fd = report[1];

  // No handler of this process may run in the child while it shares our memory.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t started = ::vfork();
  if (started == 0) exec_tied_child(child);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::close(report[1]);
  if (started < 0) {
    ::close(report[0]);
    return fork_error;
  }
  int exec_error = 0;
  ssize_t got;
  while ((got = ::read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof exec_error)) {
    int ignored = 0;
    while (::waitpid(started, &ignored, 0) < 0 && errno == EINTR) {
    }
    return exec_error;
  }
  pid = started;
  return 0;
}

// The one thread that starts the children tied to this process: the kernel ties a child
// to the thread that made it, and this thread lives until the process ends (it is never
// destroyed, as commands may still start children while the process exits).
class TiedChildStarter {
 public:
  static TiedChildStarter& instance() {
    static auto* starter = new TiedChildStarter();
    return *starter;
  }

  // Runs `start` on the starter's thread and returns what it returned.
  int run(const std::function<int()>& start) {
    Job job{&start};
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(&job);
    }
    changed_.notify_all();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return job.done; });
    return job.result;
  }

 private:
  struct Job {
    const std::function<int()>* start;
    int result = 0;
    bool done = false;
  };

  TiedChildStarter() {
    std::thread([this] {
      std::unique_lock lock(mutex_);
      for (;;) {
        changed_.wait(lock, [&] { return !jobs_.empty(); });
        Job* job = jobs_.front();
        jobs_.pop_front();
        lock.unlock();
        const int result = (*job->start)();
        lock.lock();
        job->result = result;
        job->done = true;
        changed_.notify_all();
      }
    }).detach();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job*> jobs_;
};

const char* signal_name(int sig) {
  switch (sig) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGKILL: return "SIGKILL";
    case SIGSEGV: return "SIGSEGV";
    case SIGPIPE: return "SIGPIPE";
    case SIGALRM: return "SIGALRM";
    case SIGTERM: return "SIGTERM";
    case SIGXCPU: return "SIGXCPU";
    case SIGXFSZ: return "SIGXFSZ";
    default: return nullptr;
  }
}

// Asks the child to end (SIGTERM), kills it (SIGKILL) when it is still there after
// `grace`, and reaps it.
void end_child(pid_t pid, std::chrono::milliseconds grace) {
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  auto delay = std::chrono::microseconds(200);
  int wstatus = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &wstatus, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(delay);
    if (delay < std::chrono::milliseconds(10)) delay *= 2;
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
}

// Reaps `pid`, checking `stop` every few milliseconds; ends the child when it fires.
std::expected<ExitStatus, ProcessError> reap(pid_t pid, const std::stop_token& stop, std::chrono::milliseconds grace) {
  auto delay = std::chrono::microseconds(200);
  for (;;) {
    int wstatus = 0;
    pid_t r = ::waitpid(pid, &wstatus, WNOHANG);
    if (r == pid) return exit_status_from_wait(wstatus);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ProcessError{ProcessError::Kind::Wait, os_error_text(errno)});
    }
    if (stop.stop_requested()) {
      end_child(pid, grace);
      return std::unexpected(ProcessError{ProcessError::Kind::Cancelled, "cancelled"});
    }
    std::this_thread::sleep_for(delay);
    if (delay < std::chrono::milliseconds(10)) delay *= 2;
  }
}

// Reads what is available on `fd` into `sink`; false at end of stream or on error.
bool read_some(int fd, std::string& sink) {
  std::array<char, 16384> buf;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0) {
      sink.append(buf.data(), static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

}  // namespace

std::string ExitStatus::describe() const {
  if (kind == Kind::Signalled) {
    const char* name = signal_name(value);
    return name ? fmt::format("signal: {} ({})", value, name) : fmt::format("signal: {}", value);
  }
  auto code = static_cast<std::uint32_t>(value);
  if (code & 0x8000'0000u) return fmt::format("exit code: {:#x}", code);
  return fmt::format("exit code: {}", value);
}

std::expected<ProcessOutput, ProcessError> run_process(const ProcessRequest& request) {
  // The program ignores SIGPIPE from its start; this keeps a writer alive in programs
  // that do not (tools, benchmarks): a child that ends early gives EPIPE, not a signal.
  static std::once_flag sigpipe_once;
  std::call_once(sigpipe_once, [] { ::signal(SIGPIPE, SIG_IGN); });
  auto fail_spawn = [](int e) { return std::unexpected(ProcessError{ProcessError::Kind::Spawn, os_error_text(e)}); };

  std::optional<Pipe> in_pipe, out_pipe, err_pipe;
  if (request.input) {
    auto p = make_pipe();
    if (!p) return fail_spawn(p.error());
    in_pipe = std::move(*p);
  }
  if (request.capture_output) {
    auto o = make_pipe();
    if (!o) return fail_spawn(o.error());
    out_pipe = std::move(*o);
    auto e = make_pipe();
    if (!e) return fail_spawn(e.error());
    err_pipe = std::move(*e);
  }

  Fd null_in, null_out;
  if (!in_pipe) {
    null_in = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!null_in) return fail_spawn(errno);
  }
  if (!out_pipe) {
    null_out = Fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!null_out) return fail_spawn(errno);
  }
  const std::array<int, 3> streams{in_pipe ? in_pipe->read.get() : null_in.get(),
                                   out_pipe ? out_pipe->write.get() : null_out.get(),
                                   err_pipe ? err_pipe->write.get() : null_out.get()};
  pid_t pid = -1;
  int rc = spawn_tied(request.program.string(), request.args, streams, pid);
  if (rc != 0) return fail_spawn(rc);
  null_in.reset();
  null_out.reset();

  // The child's ends belong to the child now.
  Fd in_w, out_r, err_r;
  if (in_pipe) {
    in_pipe->read.reset();
    in_w = std::move(in_pipe->write);
    ::fcntl(in_w.get(), F_SETFL, ::fcntl(in_w.get(), F_GETFL) | O_NONBLOCK);
  }
  if (out_pipe) {
    out_pipe->write.reset();
    err_pipe->write.reset();
    out_r = std::move(out_pipe->read);
    err_r = std::move(err_pipe->read);
    ::fcntl(out_r.get(), F_SETFL, ::fcntl(out_r.get(), F_GETFL) | O_NONBLOCK);
    ::fcntl(err_r.get(), F_SETFL, ::fcntl(err_r.get(), F_GETFL) | O_NONBLOCK);
  }

  ProcessOutput output;
  std::span<const std::byte> pending = request.input ? *request.input : std::span<const std::byte>{};
  std::optional<ProcessError> write_error;
  if (in_w && pending.empty()) in_w.reset();

  while (in_w || out_r || err_r) {
    if (request.stop.stop_requested()) {
      end_child(pid, request.stop_grace);
      return std::unexpected(ProcessError{ProcessError::Kind::Cancelled, "cancelled"});
    }
    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    int in_idx = -1, out_idx = -1, err_idx = -1;
    if (in_w) in_idx = static_cast<int>(count), fds[count++] = {in_w.get(), POLLOUT, 0};
    if (out_r) out_idx = static_cast<int>(count), fds[count++] = {out_r.get(), POLLIN, 0};
    if (err_r) err_idx = static_cast<int>(count), fds[count++] = {err_r.get(), POLLIN, 0};
    int n = ::poll(fds.data(), count, 100);
    if (n < 0) {
      if (errno == EINTR) continue;
      write_error = ProcessError{ProcessError::Kind::Wait, os_error_text(errno)};
      break;
    }
    if (n == 0) continue;
    if (in_idx >= 0 && fds[in_idx].revents) {
      ssize_t w = ::write(in_w.get(), pending.data(), pending.size());
      if (w > 0) {
        pending = pending.subspan(static_cast<std::size_t>(w));
        if (pending.empty()) in_w.reset();
      } else if (w == 0) {
        write_error = ProcessError{ProcessError::Kind::Write, "failed to write whole buffer"};
        in_w.reset();
      } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        write_error = ProcessError{ProcessError::Kind::Write, os_error_text(errno)};
        in_w.reset();
      }
    }
    if (out_idx >= 0 && fds[out_idx].revents && !read_some(out_r.get(), output.out)) out_r.reset();
    if (err_idx >= 0 && fds[err_idx].revents && !read_some(err_r.get(), output.err)) err_r.reset();
  }

  auto status = reap(pid, request.stop, request.stop_grace);
  if (write_error) return std::unexpected(*write_error);
  if (!status) return std::unexpected(status.error());
  output.status = *status;
  return output;
}

std::expected<pid_t, int> start_tied_child(const TiedChildRequest& request) {
  pid_t pid = -1;
  const int rc = TiedChildStarter::instance().run([&] {
    return spawn_tied(request.program.string(), request.args, request.streams, pid, request.environment, request.nice);
  });
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

std::expected<void, std::string> start_detached_process(const std::string& program,
                                                        const std::vector<std::string>& args) {
  SpawnFiles files;
  files.open_dev_null(STDIN_FILENO, O_RDONLY);
  pid_t pid = -1;
  int rc = spawn(program, args, program.find('/') == std::string::npos, files, pid);
  if (rc != 0) return std::unexpected(std::generic_category().message(rc));
  // Not waited for by the caller; reaped in the background so that no zombie stays.
  Runtime::global().spawn_blocking([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
  return {};
}

}  // namespace velmora::core

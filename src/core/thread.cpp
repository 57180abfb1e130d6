#include "core/thread.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>

namespace velmora::core {
namespace {

constexpr std::size_t kAltStackSize = 64 * 1024;

// What the overflow reporter reads about the faulting thread. Plain data without a
// constructor or destructor, so that a signal handler may read it on any thread
// without running thread-local initialisation.
struct ThreadInfo {
  char name[64];  // the full name for reports (cut at 63 bytes); the system keeps 15
  std::uintptr_t stack_low;  // lowest usable address of the thread's stack
  std::uintptr_t stack_high;
};
thread_local ThreadInfo t_info = {"<unnamed>", 0, 0};

// Frees the thread's alternate signal stack when the thread ends.
struct AltStack {
  void* memory = nullptr;
  ~AltStack() {
    if (!memory) return;
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    ::munmap(memory, kAltStackSize);
  }
};
thread_local AltStack t_alt_stack;

void write_stderr(const char* text, std::size_t len) {
  while (len > 0) {
    ssize_t n = ::write(STDERR_FILENO, text, len);
    if (n <= 0) return;
    text += n;
    len -= static_cast<std::size_t>(n);
  }
}

void write_stderr(const char* text) { write_stderr(text, std::strlen(text)); }

void overflow_handler(int sig, siginfo_t* info, void*) {
  auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // The guard area lies just below the stack's lowest address; allow a generous band,
  // since a large frame can skip past the first guard page.
  bool overflow = t_info.stack_low != 0 && addr < t_info.stack_low + page && addr + 64 * page >= t_info.stack_low;
  if (overflow) {
    write_stderr("\nthread '");
    write_stderr(t_info.name);
    write_stderr("' has overflowed its stack\nfatal runtime error: stack overflow\n");
    std::abort();
  }
  // Not an overflow: restore the default action and let the fault happen again.
  signal(sig, SIG_DFL);
}

void record_stack_bounds() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* addr = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
    t_info.stack_low = reinterpret_cast<std::uintptr_t>(addr);
    t_info.stack_high = t_info.stack_low + size;
  }
  pthread_attr_destroy(&attr);
}

void install_alt_stack() {
  if (t_alt_stack.memory) return;
  void* mem = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return;
  stack_t ss{};
  ss.ss_sp = mem;
  ss.ss_size = kAltStackSize;
  ss.ss_flags = 0;
  if (sigaltstack(&ss, nullptr) != 0) {
    ::munmap(mem, kAltStackSize);
    return;
  }
  t_alt_stack.memory = mem;
}

}  // namespace

namespace {
std::atomic<void (*)()> g_fatal_exit_step{nullptr};
std::atomic<bool> g_fatal_exit_started{false};
std::atomic<pthread_t> g_fatal_exit_thread{};
}  // namespace

void set_fatal_exit_step(void (*step)()) { g_fatal_exit_step.store(step, std::memory_order_release); }

void fatal_error(std::string_view message) {
  std::string line(message);
  line.push_back('\n');
  write_stderr(line.data(), line.size());
  // Only the first fatal end runs the step. A fatal end on another thread meanwhile waits
  // for it to end the process (the step bounds its wait); one from within the step ends
  // the process at once.
  if (!g_fatal_exit_started.exchange(true)) {
    g_fatal_exit_thread.store(pthread_self());
    if (auto step = g_fatal_exit_step.load(std::memory_order_acquire)) step();
  } else if (!pthread_equal(g_fatal_exit_thread.load(), pthread_self())) {
    for (;;) ::pause();
  }
  std::_Exit(kFatalExitStatus);
}

void install_stack_overflow_reporter() {
  struct sigaction sa {};
  sa.sa_sigaction = overflow_handler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, nullptr);
  sigaction(SIGBUS, &sa, nullptr);
}

std::string thread_name_for_os(std::string_view name) {
  std::size_t n = std::min<std::size_t>(name.size(), kMaxThreadNameBytes);
  // Do not cut a UTF-8 sequence in half.
  while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return std::string(name.substr(0, n));
}

void prepare_current_thread(std::string_view name) {
  std::size_t n = std::min(name.size(), sizeof t_info.name - 1);
  while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  std::memcpy(t_info.name, name.data(), n);
  t_info.name[n] = '\0';
  // On the process's first thread this also renames the process as `ps` shows it.
  pthread_setname_np(pthread_self(), thread_name_for_os(name).c_str());
  record_stack_bounds();
  install_alt_stack();
}

std::string current_thread_name() { return t_info.name; }

std::jthread start_thread(std::string name, std::function<void(std::stop_token)> fn, std::size_t stack_size) {
  auto body = [name = std::move(name), fn = std::move(fn)](std::stop_token stop) mutable {
    prepare_current_thread(name);
    try {
      fn(std::move(stop));
    } catch (const std::exception& e) {
      fatal_error("thread '" + name + "' panicked: " + e.what());
    } catch (...) {
      fatal_error("thread '" + name + "' panicked: unknown exception");
    }
  };
  if (stack_size == 0) return std::jthread(std::move(body));

  // std::jthread cannot take a stack size: start a pthread with the size asked for and
  // let the jthread join it.
  struct Start {
    std::function<void(std::stop_token)> body;
    std::stop_token stop;
  };
  std::stop_source source;
  auto* start = new Start{std::move(body), source.get_token()};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::max<std::size_t>(stack_size, PTHREAD_STACK_MIN));
  pthread_t handle;
  int rc = pthread_create(
      &handle, &attr,
      [](void* p) -> void* {
        std::unique_ptr<Start> s(static_cast<Start*>(p));
        s->body(s->stop);
        return nullptr;
      },
      start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    throw std::system_error(rc, std::generic_category(), "pthread_create");
  }
  return std::jthread([handle, source](std::stop_token outer) mutable {
    std::stop_callback forward(outer, [&] { source.request_stop(); });
    pthread_join(handle, nullptr);
  });
}

bool sleep_until(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_until(lock, stop, deadline, [] { return false; });
  return stop.stop_requested();
}

}  // namespace velmora::core

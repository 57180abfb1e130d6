// Threads that the program starts, and the process's fatal-error path.
//
// Every thread we start goes through `start_thread`: it gets a name (at most 15 bytes
// on Linux; longer names are cut), an alternate signal stack so that a stack overflow
// can be reported, and a guard that turns an exception escaping the thread's function
// into the fatal path (message on standard error, exit status 101).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace velmora::core {

// Exit status of a fatal error.
inline constexpr int kFatalExitStatus = 101;

// Linux keeps at most 15 bytes of a thread's name.
inline constexpr std::size_t kMaxThreadNameBytes = 15;

// `name` cut to what the system keeps (15 bytes), never inside a UTF-8 sequence.
std::string thread_name_for_os(std::string_view name);

// Writes `message` and a line feed to standard error and ends the process with exit
// status 101: at once, but for the step set by `set_fatal_exit_step` (run first, once).
// Safe from any thread.
[[noreturn]] void fatal_error(std::string_view message);

// The one step every fatal end runs before the process goes: the logger sets it to write
// its queued records, so that whichever path ends the process, the records made before
// the failure reach the log. The step must bound its own wait. Null removes it.
void set_fatal_exit_step(void (*step)());

// Installs the process-wide stack-overflow reporter: a SIGSEGV/SIGBUS handler that
// runs on the thread's alternate stack, writes
// "thread '<name>' has overflowed its stack" and "fatal runtime error: stack overflow"
// to standard error and aborts. Other faults are re-raised with the default action.
// Call once, early in main; `prepare_current_thread` must also run on each thread.
void install_stack_overflow_reporter();

// Names the calling thread (the system keeps 15 bytes; reports use up to 63), gives it
// an alternate signal stack and records its stack bounds for the overflow reporter.
// On the process's first thread this also renames the process as `ps` shows it.
void prepare_current_thread(std::string_view name);

// The calling thread's name as given to `prepare_current_thread` ("<unnamed>" otherwise).
std::string current_thread_name();

// Starts a thread named `name` running `fn` (with a stack of `stack_size` bytes when
// not 0). An exception escaping `fn` is the fatal path: "thread '<name>' panicked:
// <what>" on standard error, exit status 101. Throws std::system_error when the thread
// cannot be created. The returned handle asks the thread to stop (its stop token) and
// joins it when destroyed.
std::jthread start_thread(std::string name, std::function<void(std::stop_token)> fn,
                          std::size_t stack_size = 0);

// Waits until `deadline`, or until `stop` is asked if that comes first. True when the
// stop was asked.
bool sleep_until(std::chrono::steady_clock::time_point deadline, std::stop_token stop);

}  // namespace velmora::core

// Runs the process entry with one misbehaviour chosen by the first argument:
//   panic-main      an exception escapes the main function
//   panic-thread    an exception escapes a thread started with start_thread
//   fatal           an explicit fatal error on a worker thread
//   overflow NAME   a thread named NAME overflows its stack
//   overflow-task   a task on the runtime's blocking pool overflows its stack
//   overflow-main   the process's first thread overflows its stack
//   segfault        a thread reads a page it may not read (not an overflow)
//   backend DIR     builds the back end under DIR and prints its invocation key
//   bad-capability  builds the application context from capability data naming an
//                   unknown permission
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "app/run.h"
#include "context/app_context.h"
#include "core/events.h"
#include "core/runtime.h"
#include "core/thread.h"

using namespace velmora;

namespace {

// Deep enough for any stack, and not something the compiler can prove endless.
int recurse(volatile int* depth_left) {
  volatile char frame[256];
  frame[0] = static_cast<char>(*depth_left);
  int left = *depth_left - 1;
  *depth_left = left;
  if (left == 0) return frame[0];
  return recurse(depth_left) + frame[0];
}

int overflow() {
  volatile int depth = 1 << 30;
  return recurse(&depth);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  std::string arg = argc > 2 ? argv[2] : "";
  return app::process_entry([&] {
    if (mode == "panic-main") throw std::runtime_error("setup step failed: no database");
    if (mode == "panic-thread") {
      auto t = core::start_thread("worker-x", [](std::stop_token) { throw std::runtime_error("lost the device"); });
      t.join();
    } else if (mode == "fatal") {
      auto t = core::start_thread("ctx-builder", [](std::stop_token) {
        core::fatal_error("generated context failed fatally during creation");
      });
      t.join();
    } else if (mode == "overflow") {
      auto t = core::start_thread(arg, [](std::stop_token) { std::printf("%d\n", overflow()); });
      t.join();
    } else if (mode == "overflow-task") {
      auto r = core::Runtime::global().spawn_blocking([] { return overflow(); }).wait();
      std::printf("%d\n", r ? *r : -1);
    } else if (mode == "overflow-main") {
      std::printf("%d\n", overflow());
    } else if (mode == "segfault") {
      auto t = core::start_thread("null-reader", [](std::stop_token) {
        // A real fault rather than a null read, which the undefined-behaviour checks
        // of the sanitizer build would report before the fault happens.
        void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) std::exit(3);
        std::printf("%d\n", *static_cast<volatile int*>(page));
      });
      t.join();
    } else if (mode == "backend") {
      auto backend = app::build_backend(core::AppPaths::rooted_at(arg), std::make_shared<core::NullEventSink>());
      std::printf("%s\n", backend.invocation_key.c_str());
    } else if (mode == "bad-capability") {
      auto capabilities = context::builtin_capabilities();
      capabilities[1].permissions.push_back("core:event:allow-shout");
      context::create_app_context(nullptr, capabilities);
      std::printf("context built\n");
    } else {
      std::fprintf(stderr, "unknown mode '%s'\n", mode.c_str());
      std::exit(2);
    }
  });
}

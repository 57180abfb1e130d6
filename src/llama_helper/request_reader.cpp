/*
 * Collects bytes from standard input, cuts them at line feeds and sends the parsed requests into
 * the channel, all on the reader thread.
 */
#include "llama_helper/request_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/thread.h"
#include "llama_helper/helper_log.h"

namespace velmora::llama_helper {
namespace {

// `_exit` runs no static destructors or `atexit` handlers, so a busy worker cannot delay the end.
[[noreturn]] void end_process(int status) { ::_exit(status); }

void read_requests(core::Sender<Request>& requests) {
  std::string pending;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0) {
      log_info("End of input, exiting");
      end_process(0);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      log_error("Reading standard input failed: {}", std::strerror(errno));
      end_process(1);
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      Request request = parse_request(std::string_view(pending).substr(start, end - start));
      if (std::holds_alternative<ShutdownRequest>(request)) {
        log_info("Shutdown requested, exiting");
        end_process(0);
      }
      if (!requests.send(std::move(request))) end_process(0);
    }
    // Keeps the unfinished tail, so a request split across two reads is parsed once its line feed
    // arrives. Without any line feed `start` is 0 and nothing is erased.
    pending.erase(0, start);
  }
}

}  // namespace

std::jthread start_request_reader(core::Sender<Request> requests) {
  return core::start_thread("llama-reader", [requests = std::move(requests)](std::stop_token) mutable {
    read_requests(requests);
  });
}

}  // namespace velmora::llama_helper

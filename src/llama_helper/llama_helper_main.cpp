// llama-helper: runs the built-in summary models for the program, one JSON request a
// line on standard input, one JSON reply a line on standard output (see protocol.h).
// Logs go to standard error. Ends on a shutdown request or at the end of its input.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <variant>

#include "core/channel.h"
#include "core/thread.h"
#include "core/unicode.h"
#include "llama_helper/generator.h"
#include "llama_helper/helper_log.h"
#include "llama_helper/library.h"
#include "llama_helper/protocol.h"
#include "llama_helper/reply_output.h"
#include "llama_helper/request_reader.h"
#include "llama_helper/settings.h"

using namespace velmora::llama_helper;

namespace {

std::expected<std::unique_ptr<LlamaLibrary>, std::string> open_library() {
  auto dir = LibraryDirSearch::from_process().choose();
  if (!dir) return std::unexpected(std::string("no library folder (set VELMORA_LLAMA_LIB_DIR)"));
  log_info("Library folder: {}", dir->string());
  auto library = LlamaLibrary::open(*dir);
  if (!library) {
    log_error("llama library unavailable: {}", library.error());
    return library;
  }
  log_info("llama library version {} ({})", (*library)->version(), (*library)->path().string());
  if (const char* info = (*library)->fn().llama_print_system_info()) {
    log_info("System: {}", velmora::core::trim_unicode_white_space(info));
  }
  return library;
}

}  // namespace

int main() {
  // A closed reply pipe is reported by write(), not by a signal.
  ::signal(SIGPIPE, SIG_IGN);
  auto output = ReplyOutput::take_standard_output();
  if (!output) {
    log_error("Cannot answer: {}", output.error());
    return 1;
  }
  velmora::core::prepare_current_thread("llama-helper");

  const char* idle = std::getenv(kIdleTimeoutEnv);
  int threads = chosen_threads();
  log_info("llama-helper starting: chosen_threads={}, idle timeout {} (LLAMA_IDLE_TIMEOUT; the program stops an "
           "idle helper)",
           threads, idle ? std::string(idle) + "s" : std::string("not set"));
  const char* verbose = std::getenv(kVerboseEnv);
  set_library_verbose(verbose && std::strcmp(verbose, "1") == 0);

  GeneratorSettings settings;
  settings.threads = threads;
  const char* seed_text = std::getenv(kSeedEnv);
  settings.seed = parse_seed(seed_text);
  if (seed_text && *seed_text && !settings.seed) log_warn("Ignoring {}={}: not a 32-bit seed", kSeedEnv, seed_text);

  auto [sender, receiver] = velmora::core::unbounded_channel<Request>();
  // The reader runs from here on, so that a shutdown also ends the process while the
  // library is being opened.
  auto reader = start_request_reader(std::move(sender));
  Generator generator(open_library(), settings);

  for (;;) {
    auto request = receiver.recv();
    if (!request) break;  // not reached: the reader ends the process
    std::string reply;
    if (std::holds_alternative<PingRequest>(*request)) {
      reply = pong_line();
    } else if (auto* invalid = std::get_if<InvalidRequest>(&*request)) {
      log_warn("{}", invalid->message);
      reply = error_line(invalid->message);
    } else if (auto* generate = std::get_if<GenerateRequest>(&*request)) {
      log_info("Generate request: {} prompt bytes", generate->prompt.size());
      reply = generator.answer(*generate);
    }
    if (!output->write_line(reply)) {
      log_error("Standard output is closed: {}", std::strerror(errno));
      ::_exit(1);
    }
  }
  ::_exit(0);
}

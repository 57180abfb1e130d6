// Calling the dispatcher as a host does, and waiting for the one answer.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/entry.h"
#include "core/log.h"
#include "support/temp_dir.h"

namespace velmora::commands::test {

using namespace std::chrono_literals;

// One pending call: the answer arrives through the request's reply.
struct Call {
  std::shared_ptr<std::promise<Answer>> promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> future = promise->get_future();

  CommandRequest request(std::string name, std::variant<core::Json, Bytes> payload, std::string window = "main",
                         std::optional<std::string> page = "velmora://localhost/") {
    CommandRequest r;
    r.name = std::move(name);
    r.payload = std::move(payload);
    r.window = std::move(window);
    r.page_url = std::move(page);
    r.reply = Reply(r.name, [p = promise](Answer a) { p->set_value(std::move(a)); });
    return r;
  }
  bool answered() { return future.wait_for(0s) == std::future_status::ready; }
  Answer wait(std::chrono::milliseconds timeout = 20s) {
    if (future.wait_for(timeout) != std::future_status::ready) {
      ADD_FAILURE() << "no answer within the deadline";
      return Answer::error("<no answer>");
    }
    return future.get();
  }
};

// Sends `name` with `payload` through a full entry (guard, dispatch, not-found answer).
inline Answer call_entry(const CommandEntry& entry, std::string name, std::variant<core::Json, Bytes> payload,
                         std::string window = "main", std::optional<std::string> page = "velmora://localhost/") {
  Call call;
  entry.handle(call.request(std::move(name), std::move(payload), std::move(window), std::move(page)));
  return call.wait();
}

// The error text of an error answer ("" for a success).
inline std::string error_of(const Answer& a) {
  if (a.ok) return "";
  auto v = a.json();
  return v.is_string() ? v.get<std::string>() : v.dump();
}

// Captures the log lines written while it lives.
class LogCapture {
 public:
  LogCapture() {
    log::LoggerOptions options;
    options.log_dir = dir_.path();
    options.console = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    };
    auto installed = log::install_logger(std::move(options));
    EXPECT_TRUE(installed.has_value()) << (installed ? "" : installed.error().message);
    log::set_max_level(log::Level::Info);
  }
  ~LogCapture() { log::uninstall_logger_for_tests(); }
  std::vector<std::string> lines() {
    log::flush();
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> lines_containing(std::string_view text) {
    std::vector<std::string> out;
    for (auto& l : lines()) {
      if (l.find(text) != std::string::npos) out.push_back(l);
    }
    return out;
  }

 private:
  velmora::testing::TempDir dir_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace velmora::commands::test

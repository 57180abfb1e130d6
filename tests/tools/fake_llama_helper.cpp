// A stand-in for llama-helper that the helper manager tests start: it speaks the line
// protocol from a script, so tests can make it answer, wait, crash, hang or misbehave.
//
// Environment:
//   FAKE_HELPER_LOG     file to which it appends "start pid=P nice=N idle=V" at start (V is
//                       LLAMA_IDLE_TIMEOUT or "unset") and "recv LINE" for each line read.
//   FAKE_HELPER_SCRIPT  the script (optional). Sections are separated by lines "---"; the
//                       N-th start of the fake (counted by the "start" lines already in the
//                       log) runs the N-th section, later starts an empty one.
// Script steps, one a line:
//   read            read the next request line that is not a ping, answering pings on
//                   the way with {"type":"pong"} (the end of input, or a shutdown
//                   request unless ignored, ends the process with status 0)
//   read_any        read the next line, whatever it is (the same ending rules)
//   reply TEXT      write TEXT and a line feed
//   reply_crlf TEXT write TEXT, a carriage return and a line feed
//   raw HEX         write the bytes given in hexadecimal, nothing added
//   delay MS        sleep
//   exit CODE       end with that status at once
//   hang            sleep for good, reading nothing
//   ignore_shutdown from now on a shutdown request is logged but not obeyed
// After the last step it serves: a ping gets {"type":"pong"}, any other request
// {"type":"response","text":"fake reply"}, until a shutdown request or the end of input.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string log_path() {
  const char* p = std::getenv("FAKE_HELPER_LOG");
  return p ? p : "";
}

void log_line(const std::string& text) {
  if (log_path().empty()) return;
  std::ofstream out(log_path(), std::ios::app);
  out << text << '\n';
}

int starts_so_far() {
  std::ifstream in(log_path());
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("start ", 0) == 0) ++count;
  }
  return count;
}

std::vector<std::string> script_section(int index) {
  std::vector<std::string> steps;
  const char* path = std::getenv("FAKE_HELPER_SCRIPT");
  if (!path) return steps;
  std::ifstream in(path);
  int section = 0;
  for (std::string line; std::getline(in, line);) {
    if (line == "---") {
      ++section;
      continue;
    }
    if (section == index && !line.empty()) steps.push_back(line);
  }
  return steps;
}

void write_out(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::_Exit(1);
    done += static_cast<std::size_t>(n);
  }
}

bool ignore_shutdown = false;

// One request line, logged; ends the process at the end of input or on a shutdown.
std::string read_request() {
  std::string line;
  if (!std::getline(std::cin, line)) std::_Exit(0);
  log_line("recv " + line);
  if (line.find("\"type\":\"shutdown\"") != std::string::npos && !ignore_shutdown) std::_Exit(0);
  return line;
}

bool is_ping(const std::string& line) { return line.find("\"type\":\"ping\"") != std::string::npos; }

std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace

int main() {
  int index = starts_so_far();
  const char* idle = std::getenv("LLAMA_IDLE_TIMEOUT");
  log_line("start pid=" + std::to_string(::getpid()) + " nice=" + std::to_string(::getpriority(PRIO_PROCESS, 0)) +
           " idle=" + (idle ? idle : "unset"));

  for (const std::string& step : script_section(index)) {
    std::string word = step.substr(0, step.find(' '));
    std::string arg = step.size() > word.size() ? step.substr(word.size() + 1) : "";
    if (word == "read") {
      while (is_ping(read_request())) write_out("{\"type\":\"pong\"}\n");
    } else if (word == "read_any") {
      read_request();
    } else if (word == "reply") {
      write_out(arg + "\n");
    } else if (word == "reply_crlf") {
      write_out(arg + "\r\n");
    } else if (word == "raw") {
      write_out(from_hex(arg));
    } else if (word == "delay") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(arg)));
    } else if (word == "exit") {
      std::_Exit(std::stoi(arg));
    } else if (word == "hang") {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    } else if (word == "ignore_shutdown") {
      ignore_shutdown = true;
    } else {
      std::cerr << "fake_llama_helper: unknown step: " << step << '\n';
      return 2;
    }
  }
  for (;;) {
    std::string request = read_request();
    if (is_ping(request)) {
      write_out("{\"type\":\"pong\"}\n");
    } else {
      write_out("{\"type\":\"response\",\"text\":\"fake reply\"}\n");
    }
  }
}

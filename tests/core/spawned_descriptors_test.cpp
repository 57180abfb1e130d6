// Every program started from here, by each of the ways we start programs, holds only its
// three standard streams: none of the files, pipes or connections of this process, also
// none that a library opened without close-on-exec.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <thread>

#include "core/piped_process.h"
#include "core/process.h"
#include "support/temp_dir.h"

namespace velmora::core {
namespace {

using namespace std::chrono_literals;

// A shell that lists its own descriptors through a child of its own (`ls` would see its
// own listing of the folder too if it read /proc/self/fd).
const char* const kListOwnDescriptors = "ls /proc/$$/fd; exit 0";
// The same after reading its input to the end: a child that ended without reading what
// it was given would make the write of that input a broken pipe.
const char* const kReadInputThenListOwnDescriptors = "cat >/dev/null; ls /proc/$$/fd; exit 0";

// A descriptor left open the way a library might leave one: not close-on-exec.
class InheritableDescriptor {
 public:
  InheritableDescriptor() : fd_(::open("/dev/null", O_RDONLY)) {}
  ~InheritableDescriptor() { ::close(fd_); }
  InheritableDescriptor(const InheritableDescriptor&) = delete;
  InheritableDescriptor& operator=(const InheritableDescriptor&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

TEST(SpawnedChildren, HoldOnlyTheirStandardStreams) {
  InheritableDescriptor leaked;
  ASSERT_GT(leaked.fd(), 2);
  ASSERT_EQ(::fcntl(leaked.fd(), F_GETFD) & FD_CLOEXEC, 0);
  const std::string only_standard = "0\n1\n2\n";

  // Run to completion, its output collected, with input and without.
  for (bool with_input : {false, true}) {
    SCOPED_TRACE(with_input ? "run_process with input" : "run_process");
    const std::string input = "ignored\n";
    ProcessRequest request;
    request.program = "/bin/sh";
    request.args = {"-c", kReadInputThenListOwnDescriptors};
    if (with_input) request.input = std::as_bytes(std::span(input));
    auto run = run_process(request);
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->out, only_standard);
  }

  // A helper spoken to over its standard input and output.
  {
    SCOPED_TRACE("PipedProcess");
    PipedProcessOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", kListOwnDescriptors};
    auto child = PipedProcess::spawn(options);
    ASSERT_TRUE(child) << child.error();
    auto out = child->take_stdout();
    ASSERT_TRUE(out);
    std::string listed;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      auto line = out->read_line(deadline);
      if (!line || line->empty()) break;
      listed += *line;
    }
    EXPECT_EQ(listed, only_standard);
    EXPECT_TRUE(child->wait());
  }

  // Started and left to run (the folder and link opener): it writes its list to a file.
  {
    SCOPED_TRACE("start_detached_process");
    velmora::testing::TempDir dir;
    const auto listing = dir / "listing";
    ASSERT_TRUE(start_detached_process(
        "/bin/sh", {"-c", "exec >\"$1.part\"; ls /proc/$$/fd; mv \"$1.part\" \"$1\"", "sh", listing.string()}));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!std::filesystem::exists(listing) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(std::filesystem::exists(listing)) << "the child never wrote its list";
    EXPECT_EQ(velmora::testing::read_file(listing), only_standard);
  }
}

}  // namespace
}  // namespace velmora::core

// An ffmpeg of the test's that holds every call but "-version" at a gate: the tests
// through velmora-testhost that need a join or a conversion held where it is under way.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/import/audio_file_fixtures.h"
#include "audio/saving/saver_test_support.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/testhost.h"
#include "support/time_scale.h"

namespace velmora::testing {

// An ffmpeg that answers "-version" at once and runs every other call only once the
// gate file exists; a call that waits says so with a file "waiting.<pid>" in `dir`.
struct GatedFfmpeg {
  explicit GatedFfmpeg(const std::filesystem::path& folder) : dir(folder), gate(folder / "gate") {
    std::filesystem::create_directories(dir / "bin");
    const std::string real = "'" + real_ffmpeg().string() + "'";
    std::string body = "case \" $* \" in *\" -version \"*) exec " + real + " \"$@\";; esac\n";
    body += "touch '" + (dir / "waiting.").string() + "'$$\n";
    body += "while [ ! -e '" + gate.string() + "' ]; do sleep 0.05; done\n";
    body += "exec " + real + " \"$@\"";
    ffmpeg_standin(dir / "bin", "ffmpeg", body);
  }
  // The options of a host on `data_dir` that finds this ffmpeg first.
  TestHost::Options host_on(const std::filesystem::path& data_dir, std::vector<std::string> more = {}) const {
    TestHost::Options options;
    const char* path = std::getenv("PATH");
    options.env["PATH"] = (dir / "bin").string() + ":" + (path ? path : "/usr/bin:/bin");
    options.extra_args = {"--data-dir", data_dir.string()};
    options.extra_args.insert(options.extra_args.end(), more.begin(), more.end());
    return options;
  }
  // The process ids of the calls that wait now or waited.
  std::vector<pid_t> waiting() const {
    std::vector<pid_t> found;
    for (const auto& name : names_starting_with(dir, "waiting."))
      found.push_back(static_cast<pid_t>(std::stol(name.substr(8))));
    return found;
  }
  bool wait_for_calls(std::size_t count) const {
    return eventually([&] { return waiting().size() >= count; }, scaled(std::chrono::seconds(60)));
  }
  void open() const { write_file(gate, ""); }
  // Holds the calls that come from now on again.
  void close() const { std::filesystem::remove(gate); }

  std::filesystem::path dir;
  std::filesystem::path gate;
};

}  // namespace velmora::testing

// Full verification of a 1 GiB model file (size, SHA-256, format: the uncached path),
// next to `sha256sum` on the same file, alternating, warm, best of three each.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_report.h"
#include "models/verification.h"

// Writes a pseudo-random 1 GiB file, then times verify_artifact_content and a spawned sha256sum on
// it in turn, keeping the shortest time of each. The digest of a first, untimed sha256sum run goes
// into the entry that the verification checks against, and the later sha256sum runs must repeat
// it. The file has to be complete before that first run, and rates are reported only if every
// check passed.
extern char** environ;

namespace fs = std::filesystem;
using namespace velmora;

namespace {

// 1,073,741,824 bytes, a whole number of the 1 MiB blocks main writes, so the file ends at exactly
// this size after 1024 of them.
constexpr std::uint64_t kFileSize = 1ULL << 30;

// Runs `sha256sum path` and returns the digest it prints ("" on failure).
std::string run_sha256sum(const fs::path& path) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::string program = "sha256sum";
  std::string file = path.string();
  std::vector<char*> argv = {program.data(), file.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "sha256sum", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // Reading ends at end of file, which comes only once every write end is closed, hence the
  // parent's close just above. The output is drained before waitpid, so the child cannot block on
  // a full pipe.
  std::string out;
  char buffer[256];
  ssize_t n = 0;
  while (rc == 0 && (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  // A failed spawn leaves no child, so rc is tested before waitpid is reached.
  if (rc != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
  // The digest is 64 hex characters, followed in the output by the file name.
  return out.substr(0, 64);
}

}  // namespace

int main() {
  fs::path dir = fs::path("/tmp") / ("velmora-bench-verify-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path path = dir / "model.gguf";
  {
    // Varied content (a simple generator), beginning with the GGUF magic.
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (std::uint64_t written = 0; written < kFileSize; written += block.size() * 8) {
      for (auto& word : block) {
        // A xorshift step: a nonzero x never becomes zero, and x carries over between blocks, so
        // the content does not restart with each one.
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        word = x;
      }
      if (written == 0) std::memcpy(block.data(), "GGUF", 4);
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }

  // The first sha256sum run warms the page cache and gives the expected digest.
  models::ModelArtifactFile entry;
  entry.filename = "model.gguf";
  entry.size = kFileSize;
  entry.format = models::ModelArtifactFormat::Gguf;
  entry.sha256 = run_sha256sum(path);
  if (entry.sha256.size() != 64) {
    std::fprintf(stderr, "sha256sum failed\n");
    fs::remove_all(dir);
    return 1;
  }

  double ours = 1e9, reference = 1e9;
  bool verified = true;
  for (int round = 0; round < 3; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    // Once a check fails, && skips the remaining work and the times mean nothing, but then they
    // are not reported.
    verified = verified && models::verify_artifact_content(path, entry).has_value();
    auto t1 = std::chrono::steady_clock::now();
    verified = verified && run_sha256sum(path) == entry.sha256;
    auto t2 = std::chrono::steady_clock::now();
    ours = std::min(ours, std::chrono::duration<double>(t1 - t0).count());
    reference = std::min(reference, std::chrono::duration<double>(t2 - t1).count());
  }
  fs::remove_all(dir);
  if (!verified) {
    std::fprintf(stderr, "verification failed\n");
    return 1;
  }
  constexpr double kMiB = 1024.0 * 1024.0;
  // Size over time: 1024 MiB in 0.5 s gives 2048 MiB/s.
  bench::report("verify_artifact_content_1gib", kFileSize / kMiB / ours, "MiB/s", "sha256sum",
                kFileSize / kMiB / reference, "MiB/s");
  return 0;
}

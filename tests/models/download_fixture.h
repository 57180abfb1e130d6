// One model file to download into a private folder, with its progress calls recorded.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "model_fixtures.h"
#include "model_host.h"
#include "models/download.h"
#include "support/temp_dir.h"

namespace velmora::models::testing {

// A test may seed the part file, set cancelled or on_progress, then call run with a host's URL.
// The callback captures this, so the fixture has to outlive the run.
struct DownloadFixture {
  velmora::testing::TempDir dir;
  std::string bytes;
  ModelArtifactFile entry;
  std::filesystem::path destination;
  std::filesystem::path part;
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  // Runs inside the progress callback after it is recorded (for cancelling mid-stream).
  std::function<void(std::uint64_t received)> on_progress;

  explicit DownloadFixture(std::size_t size = 20'000, ModelArtifactFormat format = ModelArtifactFormat::Gguf) {
    bytes = model_bytes(format, size, 3);
    entry = entry_for("model.gguf", bytes, format);
    // Only the paths are built here; the two folders below dir do not exist until a download or
    // write_file makes them.
    destination = dir / "models" / "gemma" / "model.gguf";
    part = dir / "models" / "gemma" / "model.gguf.part";
  }

  DownloadResult run(const std::string& url, DownloadOptions options = {}) {
    entry.url = url;
    return download_model_file(
        destination, entry, cancelled,
        [this](std::uint64_t done, std::uint64_t total) {
          {
            // The lock ends before on_progress runs, because a hook that calls calls() would
            // otherwise wait on a mutex its own thread holds.
            std::lock_guard lock(mutex);
            progress.emplace_back(done, total);
          }
          if (on_progress) on_progress(done);
        },
        options);
  }

  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls() {
    std::lock_guard lock(mutex);
    return progress;
  }
  std::uint64_t size() const { return bytes.size(); }
  void write_part(const std::string& content) { velmora::testing::write_file(part, content); }
  std::uintmax_t part_size() const {
    // The error_code overload does not throw for a missing file. The result is then the largest
    // value, so a test for 0 means an existing empty file.
    std::error_code ec;
    auto n = std::filesystem::file_size(part, ec);
    return ec ? static_cast<std::uintmax_t>(-1) : n;
  }
};

}  // namespace velmora::models::testing

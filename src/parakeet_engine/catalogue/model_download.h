// Fetching a speech model into its staging folder, proving it sound and publishing it,
// and asking a running download to stop (the engine's `download_model` and
// `cancel_download`, declared in engine.h).
//
// Folders of one model: the staging folder `<models_dir>/<id>.part` receives the files
// and is kept after a failure or a cancel so that the next download resumes; the model
// folder `<models_dir>/<id>` is replaced only by a complete, verified and test-loaded
// staging folder, by a rename.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "parakeet_engine/catalogue/download_progress.h"

namespace velmora::parakeet_engine {

// `models_dir` / "<model id>.part".
std::filesystem::path parakeet_staging_dir(const std::filesystem::path& models_dir, std::string_view model_id);

// The progress state of one file's transfer: the overall count and the time of the last
// report. Made afresh for each file.
struct FileProgressState {
  FileProgressState(std::uint64_t count, std::chrono::steady_clock::time_point time)
      : last_count(count), last_time(time) {}
  std::mutex mutex;
  std::uint64_t last_count;
  std::chrono::steady_clock::time_point last_time;
};

// One report of a file's transfer, `bytes` of it done, the files before it adding up to
// `base` of the model's `total`: downloaded = min(total, base + bytes); the speed is the
// rate since the last report (0 when no time passed); progress the whole percent of
// total (0 when total is 0). Hands the record to `observer` (if any) under the state's
// lock, then remembers this report. `now` is the time of this report.
void report_parakeet_file_progress(std::uint64_t bytes, std::uint64_t base, std::uint64_t total,
                                   FileProgressState& state, const ParakeetProgressObserver& observer,
                                   std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace velmora::parakeet_engine

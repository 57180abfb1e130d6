// What a model download (or import) reports as it goes.
#pragma once

#include <cstdint>
#include <functional>

namespace velmora::parakeet_engine {

inline constexpr double kBytesPerMib = 1024.0 * 1024.0;

// One progress report of a download (or an import, which reports the same way).
struct ParakeetDownloadProgress {
  std::uint64_t downloaded_bytes = 0;  // over all files of the model
  std::uint64_t total_bytes = 0;       // the manifest sizes of the model's files
  double downloaded_mb = 0;            // downloaded_bytes / 1 MiB
  double total_mb = 0;                 // total_bytes / 1 MiB; 0 when total_bytes is 0
  double speed_mbps = 0;               // MiB per second
  std::uint32_t progress = 0;          // percent (an import's per-file figure is scaled to 99)
  bool operator==(const ParakeetDownloadProgress&) const = default;
};

// Called with each report, on the downloading thread; must return quickly.
using ParakeetProgressObserver = std::function<void(const ParakeetDownloadProgress&)>;

}  // namespace velmora::parakeet_engine

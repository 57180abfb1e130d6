// Small pieces shared by the model manager's sources (model_manager.cpp,
// model_downloads.cpp). Nothing outside the manager includes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "models/manifest.h"

namespace velmora::summary_engine {

inline constexpr const char* kModelManagerLogTarget = "app_lib::summary::summary_engine::model_manager";

// The manifest entry of `name` when it is one GGUF file; else the lookup's text, or
// `not_single` when the entry is of another kind or holds other than one file.
inline std::expected<models::ModelArtifact, std::string> single_gguf_entry(std::string_view name,
                                                                          std::string not_single) {
  auto entry = models::lookup_manifest_model(name);
  if (!entry) return std::unexpected(entry.error().text());
  if (entry->kind != models::ModelArtifactKind::Gguf || entry->files.size() != 1) {
    return std::unexpected(std::move(not_single));
  }
  return std::move(*entry);
}

// The sum of the sizes of the entry's files.
inline std::uint64_t manifest_size(const models::ModelArtifact& entry) {
  std::uint64_t total = 0;
  for (const auto& file : entry.files) total += file.size;
  return total;
}

// A duration for a log line: "2.500s" from one second on, else "12.345ms".
inline std::string describe_elapsed(std::chrono::steady_clock::duration elapsed) {
  double seconds = std::chrono::duration<double>(elapsed).count();
  if (seconds >= 1.0) return fmt::format("{:.3f}s", seconds);
  return fmt::format("{:.3f}ms", seconds * 1000.0);
}

}  // namespace velmora::summary_engine

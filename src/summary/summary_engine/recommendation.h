// Choosing a built-in summary model: which one to download for the machine's memory, and
// which one already on disk and intact to use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "summary/summary_engine/model_manager.h"

namespace velmora::summary_engine {

struct RecommendedModel {
  std::string recommended_model;
  std::uint64_t system_ram_gb = 0;  // whole GiB, rounded down
  std::string platform;             // "linux"
  std::string reason;
  bool operator==(const RecommendedModel&) const = default;
};

void to_json(core::Json& json, const RecommendedModel& model);

// The suggestion for a machine with `total_memory_bytes` of memory: more than 16 GiB
// "gemma4:e4b", more than 8 GiB "gemma4:e2b", else "gemma3:1b" (whole GiB, rounded down).
RecommendedModel recommend_summary_model(std::uint64_t total_memory_bytes);

// The machine's total physical memory in bytes (0 when the system does not say).
std::uint64_t system_total_memory();

// The best "available" model of `models`: "gemma4:e4b", "gemma4:e2b", "gemma3:4b",
// "gemma3:1b" in that order of preference; nothing when none is available.
std::optional<std::string> choose_available_summary_model(const std::vector<ModelInfo>& models);

}  // namespace velmora::summary_engine

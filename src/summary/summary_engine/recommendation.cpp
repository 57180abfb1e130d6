/*
 * Suggests a summary model from the amount of physical memory and, separately, picks the best one
 * already available. The byte count from system_total_memory can be passed to
 * recommend_summary_model, while choose_available_summary_model looks at model states and ignores
 * memory.
 */
#include "summary/summary_engine/recommendation.h"

#include <unistd.h>

#include <array>

#include <fmt/format.h>

namespace velmora::summary_engine {
namespace {

constexpr std::uint64_t kGib = 1'073'741'824;
// Best first; the search below relies on this order.
constexpr std::array<const char*, 4> kPreference{"gemma4:e4b", "gemma4:e2b", "gemma3:4b", "gemma3:1b"};

}  // namespace

void to_json(core::Json& json, const RecommendedModel& model) {
  json = core::Json::object();
  json["recommended_model"] = model.recommended_model;
  json["system_ram_gb"] = model.system_ram_gb;
  json["platform"] = model.platform;
  json["reason"] = model.reason;
}

RecommendedModel recommend_summary_model(std::uint64_t total_memory_bytes) {
  RecommendedModel out;
  // Integer division drops the fraction before the comparisons: 16.9 GiB becomes 16, which is not
  // above 16, so it gets "gemma4:e2b". 17 GiB is the first size to get "gemma4:e4b".
  out.system_ram_gb = total_memory_bytes / kGib;
  out.platform = "linux";
  if (out.system_ram_gb > 16) {
    out.recommended_model = "gemma4:e4b";
    out.reason = fmt::format("{} GB RAM detected \u2014 your machine can run the highest-quality model", out.system_ram_gb);
  } else if (out.system_ram_gb > 8) {
    out.recommended_model = "gemma4:e2b";
    out.reason = fmt::format("{} GB RAM detected \u2014 the compact Gemma 4 is the best fit", out.system_ram_gb);
  } else {
    out.recommended_model = "gemma3:1b";
    out.reason =
        fmt::format("{} GB RAM detected \u2014 the lightweight Gemma 3 1B keeps summaries fast", out.system_ram_gb);
  }
  return out;
}

std::uint64_t system_total_memory() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long page_size = ::sysconf(_SC_PAGE_SIZE);
  // sysconf reports failure as -1, which the cast below would turn into a huge count. The 0
  // returned instead leads to the smallest suggestion.
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

std::optional<std::string> choose_available_summary_model(const std::vector<ModelInfo>& models) {
  // Preference is the outer loop, so the order of `models` has no influence on the choice.
  for (const char* preferred : kPreference) {
    for (const ModelInfo& info : models) {
      if (info.name == preferred && info.status.kind == ModelStatus::Kind::Available) return info.name;
    }
  }
  return std::nullopt;
}

}  // namespace velmora::summary_engine

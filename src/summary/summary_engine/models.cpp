/*
 * Joins a constant table of run settings with the model manifest, by model name, to produce
 * complete definitions. The whole catalogue is rebuilt on each call, even to find one model, so a
 * single row without a manifest entry ends the process whichever model was asked for. The family
 * string ties a row to its stop token and its prompt template, and the three must agree.
 */
#include "summary/summary_engine/models.h"

#include <array>

#include <fmt/format.h>

#include "core/thread.h"
#include "models/manifest.h"

namespace velmora::summary_engine {
namespace {

struct Constants {
  const char* name;
  const char* family;
  std::uint32_t context_size;
  std::uint32_t model_layers;
  // For "gemma4:e2b" at its full context this means 32.768 × 0.025, about 0.82 GB.
  float kv_per_1k_gb;
  const char* description;
};

// Sampling values shared by every model of the catalogue.
constexpr float kTemperature = 1.0f;
constexpr std::int32_t kTopK = 64;
constexpr float kTopP = 0.95f;

// Rows are filled by position, so their values must follow the field order of `Constants`. Row
// order is the catalogue order.
constexpr std::array<Constants, 4> kModels{{
    {"gemma4:e2b", "gemma4", 32768, 35, 0.025f,
     "Smarter summaries in ~2.5GB (Gemma 4, 2.3B effective). Requires ~3.5GB RAM."},
    {"gemma4:e4b", "gemma4", 32768, 42, 0.065f,
     "Highest quality summaries (Gemma 4, 4.5B effective). Requires ~6GB RAM."},
    {"gemma3:1b", "gemma3", 32768, 26, 0.12f,
     "Fastest model. Runs on any hardware with ~1GB RAM. Good for quick summaries."},
    {"gemma3:4b", "gemma3", 32768, 35, 0.15f,
     "Balanced model. Great quality/speed trade-off. Requires ~3.5GB RAM."},
}};

// Ends with an opened model turn, so that the generated text is the reply itself.
constexpr std::string_view kGemma4Template =
    "<|turn>system\n{system_prompt}<turn|>\n<|turn>user\n{user_prompt}<turn|>\n<|turn>model\n";
// Here the system prompt travels in a user turn of its own, as this format has no system role.
constexpr std::string_view kGemma3Template =
    "<start_of_turn>user\n{system_prompt}<end_of_turn>\n<start_of_turn>user\n{user_prompt}<end_of_turn>\n"
    "<start_of_turn>model\n";

// The token is the marker that closes a turn in the family's template. Any family other than
// "gemma4" gets the second one, whereas `prompt_template_text` returns nothing for a family it
// does not know.
const char* stop_token_of(std::string_view family) { return family == "gemma4" ? "<turn|>" : "<end_of_turn>"; }

BuiltinModelDefinition build(const Constants& c) {
  auto entry = models::lookup_manifest_model(c.name);
  if (!entry || entry->files.empty()) {
    // `entry.error()` may be read only when the lookup failed, so an entry without files needs its
    // own text.
    std::string why = entry ? "the entry lists no file" : entry.error().text();
    core::fatal_error(fmt::format("checked-in model manifest is missing '{}': {}", c.name, why));
  }
  BuiltinModelDefinition d;
  d.name = c.name;
  d.display_name = entry->display_name;
  d.gguf_file = entry->files.front().filename;
  d.template_name = c.family;
  d.stop_tokens = {stop_token_of(c.family)};
  d.temperature = kTemperature;
  d.top_k = kTopK;
  d.top_p = kTopP;
  d.description = c.description;
  d.context_size = c.context_size;
  d.model_layers = c.model_layers;
  d.kv_per_1k_gb = c.kv_per_1k_gb;
  return d;
}

}  // namespace

std::vector<BuiltinModelDefinition> built_in_model_catalogue() {
  std::vector<BuiltinModelDefinition> out;
  out.reserve(kModels.size());
  for (const auto& c : kModels) out.push_back(build(c));
  return out;
}

std::optional<BuiltinModelDefinition> find_builtin_model(std::string_view name) {
  for (auto& d : built_in_model_catalogue()) {
    // Moving out is fine because the vector was built for this call alone.
    if (d.name == name) return std::move(d);
  }
  return std::nullopt;
}

// The views point at constants, so they stay valid for the life of the process.
std::optional<std::string_view> prompt_template_text(std::string_view family) {
  if (family == "gemma4") return kGemma4Template;
  if (family == "gemma3") return kGemma3Template;
  return std::nullopt;
}

}  // namespace velmora::summary_engine

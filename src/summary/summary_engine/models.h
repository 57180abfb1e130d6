// The built-in model catalogue: the four local summary models the helper process can
// run, with the values each one is run with. The file facts (display name, GGUF file
// name) come from the embedded model manifest; everything else is a constant here.
//
// Threads: no shared mutable state; every function may run anywhere at the same time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::summary_engine {

// One model of the catalogue. A plain value: every caller gets its own copy.
struct BuiltinModelDefinition {
  std::string name;          // "gemma4:e2b"; equal to its manifest entry's name
  std::string display_name;  // the manifest entry's displayName
  std::string gguf_file;     // the filename of the manifest entry's first file
  std::string template_name; // prompt-template family: "gemma4" or "gemma3"
  std::vector<std::string> stop_tokens;
  float temperature = 0;
  std::int32_t top_k = 0;
  float top_p = 0;
  std::string description;
  std::uint32_t context_size = 0;  // tokens
  std::uint32_t model_layers = 0;
  float kv_per_1k_gb = 0;  // key-value cache gigabytes per 1,000 tokens of context

  bool operator==(const BuiltinModelDefinition&) const = default;
};

// The four definitions in catalogue order: "gemma4:e2b", "gemma4:e4b", "gemma3:1b",
// "gemma3:4b". A build whose manifest lacks one of them is defective: the call ends the
// process (fatal error "checked-in model manifest is missing '{name}': {error}").
std::vector<BuiltinModelDefinition> built_in_model_catalogue();

// The definition named exactly `name` (byte for byte), or nothing.
std::optional<BuiltinModelDefinition> find_builtin_model(std::string_view name);

// The chat template of a prompt-template family, with the placeholders "{system_prompt}"
// and "{user_prompt}"; nothing for a family the catalogue does not know.
std::optional<std::string_view> prompt_template_text(std::string_view family);

}  // namespace velmora::summary_engine

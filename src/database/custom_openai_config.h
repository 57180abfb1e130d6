// The configuration of the custom OpenAI-compatible endpoint, and its stored JSON form.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::database {

struct CustomOpenAIConfig {
  std::string endpoint;                 // base address; requests go to "<endpoint>/chat/completions"
  std::optional<std::string> apiKey;    // in memory always plain text
  std::string model;
  std::optional<std::int32_t> maxTokens;
  std::optional<float> temperature;
  std::optional<float> topP;

  bool operator==(const CustomOpenAIConfig&) const = default;
};

// Reads the stored text: one JSON object (members in any order, unknown members
// ignored, a repeated member refused) or an array of exactly the six values in the
// stored order. "endpoint" and "model" are required strings; "apiKey" (string),
// "maxTokens" (integer in the signed 32-bit range), "temperature" and "topP" (any
// number, held as 32-bit floats) may be missing or null. The error is the reader's
// description of the fault.
std::expected<CustomOpenAIConfig, std::string> parse_custom_openai_config(std::string_view text);

// The stored form: a compact object with "endpoint", "apiKey", "model", "maxTokens",
// "temperature", "topP" in this order; absent values and non-finite floats as null;
// floats in their shortest 32-bit form.
std::string custom_openai_config_to_json(const CustomOpenAIConfig& config);

}  // namespace velmora::database

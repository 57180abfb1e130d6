// Answers generate requests: loads the requested model, lays out the context, decodes
// the prompt and samples the answer. Used by the one worker thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "llama_helper/library.h"
#include "llama_helper/model_session.h"
#include "llama_helper/protocol.h"

namespace velmora::llama_helper {

// Values used when a request leaves them null.
inline constexpr std::int32_t kDefaultMaxTokens = 4096;
inline constexpr float kDefaultTemperature = 0.8f;
inline constexpr std::int32_t kDefaultTopK = 40;
inline constexpr float kDefaultTopP = 0.95f;

struct GeneratorSettings {
  int threads = 1;
  // Seed of the final random draw; nullopt draws a new random seed for each request.
  std::optional<std::uint32_t> seed;
};

class Generator {
 public:
  // `library` is the opened library, or why it could not be opened: then every request
  // is answered "llama library unavailable: {cause}".
  Generator(std::expected<std::unique_ptr<LlamaLibrary>, std::string> library, GeneratorSettings settings);

  // The reply line to one generate request (without its line feed): a "response"
  // (with "error" when decoding failed part way) or an "error".
  std::string answer(const GenerateRequest& request);

 private:
  std::expected<std::unique_ptr<LlamaLibrary>, std::string> library_;
  GeneratorSettings settings_;
  std::unique_ptr<ModelSession> session_;
};

}  // namespace velmora::llama_helper

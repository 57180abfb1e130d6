// Built-in generation: one completion for a prompt pair from a built-in local model,
// through the llama-helper process.
//
// The call checks the model file, lays the two prompts out in the model's chat template,
// makes sure the helper runs for that file, sends one generate request with a time limit
// of 900 seconds and honours the cancellation token at four points: on entry ("Generation
// cancelled before starting"), after the helper is ready ("Generation cancelled during
// sidecar startup"), while the reply is awaited ("Generation cancelled by user", the
// helper is stopped) and once the reply has come ("Generation cancelled", the reply is
// dropped); each of these is an error of kind Cancelled. Running over the time limit is
// the one error of kind TimedOut. Log records go out under
// "app_lib::summary::summary_engine::client".
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "core/runtime.h"
#include "summary/summary_engine/model_check.h"

namespace velmora::summary_engine {

inline constexpr std::chrono::seconds kGenerationTimeLimit{900};
inline constexpr std::int32_t kGenerationMaxTokens = 4096;

// Why a generation gave no text. Callers branch on the kind; the message is the text
// the user reads.
struct GenerationError {
  enum class Kind {
    Failed,     // anything else: the model file, the helper, its reply
    Cancelled,  // the token fired
    TimedOut,   // no reply within the time limit (the helper is stopped)
  };
  Kind kind = Kind::Failed;
  std::string message;

  static GenerationError failed(std::string message) { return {Kind::Failed, std::move(message)}; }
  static GenerationError cancelled(std::string message) { return {Kind::Cancelled, std::move(message)}; }
  static GenerationError timed_out(std::string message) { return {Kind::TimedOut, std::move(message)}; }

  bool operator==(const GenerationError&) const = default;
};

using GenerationResult = std::expected<std::string, GenerationError>;

// Test seams; the defaults are the program's.
struct GenerationOptions {
  std::chrono::milliseconds time_limit = kGenerationTimeLimit;
  ContentVerifier verify{};             // the model file's full check; empty: the real one
  std::function<void()> after_reply{};  // runs once the reply line has been read
};

// `template_text` with every "{system_prompt}" replaced by `system_prompt`, then every
// "{user_prompt}" of the result by `user_prompt`; nothing else changed or escaped.
std::string lay_out_prompt(std::string_view template_text, std::string_view system_prompt,
                           std::string_view user_prompt);

// The completion text exactly as the helper returned it, or the error. Blocking:
// runs on the calling thread, which must belong to the blocking pool (or be a thread of
// its own). A token that can never fire counts as no token.
GenerationResult run_builtin_generation(const std::filesystem::path& app_data_dir, const std::string& model_name,
                                        const std::string& system_prompt, const std::string& user_prompt,
                                        std::stop_token token = {}, const GenerationOptions& options = {});

// The same as a task on the runtime's blocking pool (the arguments are copied).
core::Task<GenerationResult> generate_with_builtin_model(std::filesystem::path app_data_dir, std::string model_name,
                                                         std::string system_prompt, std::string user_prompt,
                                                         std::stop_token token = {});

}  // namespace velmora::summary_engine

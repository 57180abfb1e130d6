/*
 * Runs one blocking completion on a built-in model: the model file is verified, the prompts are
 * merged into its chat template, the helper process is readied for that file, and one serialized
 * request is sent and its reply interpreted. Each stage returns early with its own error, so a
 * later stage can rely on the results of the ones before. The stop token is looked at between
 * stages and handed to the request itself, and failures are sorted into kinds that callers branch
 * on. The task form runs the same function on the blocking pool.
 */
#include "summary/summary_engine/client.h"

#include <fmt/format.h>

#include "core/log.h"
#include "summary/summary_engine/protocol.h"
#include "summary/summary_engine/sidecar_slot.h"

namespace velmora::summary_engine {
namespace {

constexpr const char* kClientLogTarget = "app_lib::summary::summary_engine::client";

// Scans the source text only, never the inserted text, so a `to` that contains `from` cannot loop.
// `from` must not be empty, as the position would then never advance.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  for (auto hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, pos)) {
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

// Limits and sampling values come from the model's definition, and the path from the verification,
// so the request names the same file the helper was readied for. Only the token limit is the same
// for every model.
GenerateRequest generate_request(const VerifiedModel& verified, std::string prompt) {
  const BuiltinModelDefinition& m = verified.model;
  GenerateRequest r;
  r.prompt = std::move(prompt);
  r.max_tokens = kGenerationMaxTokens;
  r.context_size = m.context_size;
  r.model_path = verified.path;
  r.model_layers = m.model_layers;
  r.kv_per_1k_gb = m.kv_per_1k_gb;
  r.temperature = m.temperature;
  r.top_k = m.top_k;
  r.top_p = m.top_p;
  r.stop_tokens = m.stop_tokens;
  return r;
}

std::unexpected<GenerationError> generation_failed(std::string message) {
  return std::unexpected(GenerationError::failed(std::move(message)));
}

std::unexpected<GenerationError> generation_cancelled(std::string message) {
  return std::unexpected(GenerationError::cancelled(std::move(message)));
}

// An engine failure: its text for the caller, its cause in the log.
std::unexpected<GenerationError> engine_failure(const SidecarError& error) {
  // The cause goes to the log only; the caller gets the message without it.
  if (!error.cause.empty()) VL_WARN(kClientLogTarget, "Built-in generation failed: {}", error.chain());
  // Every kind other than TimedOut becomes Failed here, so a cancelled request has to be handled
  // before this is called.
  if (error.kind == SidecarError::Kind::TimedOut) return std::unexpected(GenerationError::timed_out(error.message));
  return generation_failed(error.message);
}

}  // namespace

std::string lay_out_prompt(std::string_view template_text, std::string_view system_prompt,
                           std::string_view user_prompt) {
  return replace_all(replace_all(template_text, "{system_prompt}", system_prompt), "{user_prompt}", user_prompt);
}

GenerationResult run_builtin_generation(const std::filesystem::path& app_data_dir, const std::string& model_name,
                                        const std::string& system_prompt, const std::string& user_prompt,
                                        std::stop_token token, const GenerationOptions& options) {
  if (token.stop_requested()) return generation_cancelled("Generation cancelled before starting");
  VL_INFO(kClientLogTarget, "Built-in AI generation request");
  VL_INFO(kClientLogTarget, "Model: {}", model_name);

  // The verified result carries both the path and the model definition, which the steps below use
  // instead of looking the name up again.
  auto verified = resolve_verified_model_path(app_data_dir, model_name, options.verify);
  if (!verified) return generation_failed(verified.error());

  // The template is resolved before the helper is touched, so an unknown one fails without
  // starting a process.
  auto template_text = prompt_template_text(verified->model.template_name);
  if (!template_text) return generation_failed(fmt::format("Unknown template: {}", verified->model.template_name));
  std::string prompt = lay_out_prompt(*template_text, system_prompt, user_prompt);

  auto manager = get_or_create_sidecar_manager();
  if (!manager) return generation_failed(manager.error());
  if (auto started = (*manager)->ensure_sidecar_running(verified->path); !started) {
    return engine_failure(started.error());
  }
  // Startup is not given the token, so a cancellation that arrives during it is noticed only here,
  // before the request is sent.
  if (token.stop_requested()) return generation_cancelled("Generation cancelled during sidecar startup");

  std::string line = serialize_generate_request(generate_request(*verified, std::move(prompt)));
  VL_INFO(kClientLogTarget, "Sending generation request to sidecar");
  auto reply = (*manager)->send_sidecar_request(line, options.time_limit, token);
  if (!reply) {
    // This is the one path on which this function stops the helper itself; other request errors go
    // straight to `engine_failure`.
    if (reply.error().kind == SidecarError::Kind::Cancelled) {
      VL_WARN(kClientLogTarget, "Generation cancelled by user, shutting down sidecar");
      (*manager)->shutdown_sidecar();
      return generation_cancelled("Generation cancelled by user");
    }
    return engine_failure(reply.error());
  }
  // The hook sits between the reply and the last check, so a test can fire the token at exactly
  // this point.
  if (options.after_reply) options.after_reply();
  // A token fired this late still wins over a complete reply, but the helper is left running.
  if (token.stop_requested()) return generation_cancelled("Generation cancelled");

  auto text = interpret_generate_reply(*reply);
  if (!text) return generation_failed(std::move(text.error()));
  VL_INFO(kClientLogTarget, "Generation completed: {} chars", text->size());
  return std::move(*text);
}

core::Task<GenerationResult> generate_with_builtin_model(std::filesystem::path app_data_dir, std::string model_name,
                                                         std::string system_prompt, std::string user_prompt,
                                                         std::stop_token token) {
  // Captures by value because the task may run after this call has returned; the options stay at
  // their defaults.
  return core::Runtime::global().spawn_blocking([=] {
    return run_builtin_generation(app_data_dir, model_name, system_prompt, user_prompt, token);
  });
}

}  // namespace velmora::summary_engine

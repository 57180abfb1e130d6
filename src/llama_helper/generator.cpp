/*
 * Turns one generate request into one reply line. The request is checked first; then the session
 * loads the model and tokenizes the prompt, and the token count decides the context size. The
 * prompt is decoded in slices, after which a loop samples a token, appends its text, tests for an
 * ending and decodes the token to get the next output. A failure before decoding gives an error
 * line, while a failed decode gives a response line with the text so far. Model and context
 * outlive the request in the session; sampler and stop texts are built anew each time.
 */
#include "llama_helper/generator.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "llama_helper/context_plan.h"
#include "llama_helper/helper_log.h"
#include "llama_helper/stop_texts.h"

namespace velmora::llama_helper {
namespace {

// Why a generation ended.
enum class Ending { EndOfGeneration, StopText, MaxTokens, FullContext, DecodeFailed };

const char* describe(Ending e) {
  switch (e) {
    case Ending::EndOfGeneration:
      return "end of generation";
    case Ending::StopText:
      return "stop text";
    case Ending::MaxTokens:
      return "max_tokens";
    case Ending::FullContext:
      return "full context";
    case Ending::DecodeFailed:
      return "decode failed";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

// The sampling chain of one request: top-k, top-p, temperature, then the random draw.
class SamplerChain {
 public:
  SamplerChain(const abi::Functions& fn, std::int32_t top_k, float top_p, float temperature, std::uint32_t seed)
      : fn_(fn), chain_(fn.llama_sampler_chain_init(fn.llama_sampler_chain_default_params())) {
    fn.llama_sampler_chain_add(chain_, fn.llama_sampler_init_top_k(top_k));
    // The 1 keeps at least one candidate, however small top_p is, so the draw has something to
    // pick from.
    fn.llama_sampler_chain_add(chain_, fn.llama_sampler_init_top_p(top_p, 1));
    fn.llama_sampler_chain_add(chain_, fn.llama_sampler_init_temp(temperature));
    fn.llama_sampler_chain_add(chain_, fn.llama_sampler_init_dist(seed));
  }
  // The chain owns the samplers added to it, so this one call frees them too. A copy would free
  // them twice, hence the deleted copy operations.
  ~SamplerChain() { fn_.llama_sampler_free(chain_); }
  SamplerChain(const SamplerChain&) = delete;
  SamplerChain& operator=(const SamplerChain&) = delete;

  // Samples from the last output and accepts the token into the chain.
  abi::Token sample(abi::Context* context) { return fn_.llama_sampler_sample(chain_, context, -1); }

 private:
  const abi::Functions& fn_;
  abi::Sampler* chain_;
};

}  // namespace

Generator::Generator(std::expected<std::unique_ptr<LlamaLibrary>, std::string> library, GeneratorSettings settings)
    : library_(std::move(library)), settings_(settings) {
  // The session refers to the library object, which stays in place behind its unique_ptr. session_
  // is declared after library_ and so is destroyed first, while the functions it frees with still
  // exist. Without a library it stays null, and answer() returns before using it.
  if (library_) session_ = std::make_unique<ModelSession>(**library_, settings_.threads);
}

std::string Generator::answer(const GenerateRequest& request) {
  if (!library_) return error_line(fmt::format("llama library unavailable: {}", library_.error()));
  // These checks come before use_model(), so a malformed request does not cost the session its
  // loaded model.
  if (!request.model_path) return error_line("model_path is required");
  std::int32_t max_tokens = request.max_tokens.value_or(kDefaultMaxTokens);
  if (max_tokens <= 0) return error_line(fmt::format("max_tokens must be at least 1, not {}", max_tokens));
  const auto& fn = (*library_)->fn();

  if (auto loaded = session_->use_model(*request.model_path); !loaded) return error_line(loaded.error());
  auto tokens = session_->tokenize(request.prompt);
  if (!tokens) return error_line(tokens.error());
  if (tokens->empty()) return error_line("The prompt is empty");
  auto n_prompt = static_cast<std::int64_t>(tokens->size());
  auto plan = plan_context(n_prompt, max_tokens, session_->n_ctx_train(), request.context_size);
  if (!plan) return error_line(plan.error());
  // The estimate scales with the planned size: 0.5 GB per 1,000 tokens and an n_ctx of 5120 give
  // 2.560 GB.
  if (request.kv_per_1k_gb) {
    log_info("Context plan: n_ctx={} (prompt {} tokens, max_tokens {}, cap {}); key-value memory about {:.3f} GB "
             "({} GB per 1,000 tokens, {} layers)",
             plan->n_ctx, n_prompt, max_tokens, plan->cap, *request.kv_per_1k_gb * plan->n_ctx / 1000.0,
             *request.kv_per_1k_gb, request.model_layers ? fmt::to_string(*request.model_layers) : "unknown");
  } else {
    log_info("Context plan: n_ctx={} (prompt {} tokens, max_tokens {}, cap {})", plan->n_ctx, n_prompt, max_tokens,
             plan->cap);
  }
  auto context = session_->context_for(plan->n_ctx);
  if (!context) return error_line(context.error());

  auto started = std::chrono::steady_clock::now();
  // The prompt goes in slices: one decode call takes at most n_batch tokens.
  std::uint32_t n_batch = session_->n_batch();
  // With n_batch 2048, a prompt of 5000 tokens goes as 2048, 2048 and 904.
  for (std::int64_t at = 0; at < n_prompt; at += n_batch) {
    auto n = static_cast<std::int32_t>(std::min<std::int64_t>(n_batch, n_prompt - at));
    std::int32_t rc = fn.llama_decode(*context, fn.llama_batch_get_one(tokens->data() + at, n));
    if (rc != 0) {
      log_error("Decoding the prompt failed at token {}: {}", at, rc);
      return response_line("", fmt::format("decode failed: {}", rc));
    }
  }

  SamplerChain sampler(fn, request.top_k.value_or(kDefaultTopK), request.top_p.value_or(kDefaultTopP),
                       request.temperature.value_or(kDefaultTemperature),
                       settings_.seed.value_or(abi::kRandomSeed));
  StopTexts stops(request.stop_tokens);
  std::string text;
  // Counts the tokens decoded into the context. A freshly sampled token is not among them until
  // its own decode succeeds.
  std::int64_t n_past = n_prompt;
  std::int32_t generated = 0;
  std::int32_t decode_error = 0;
  Ending ending = Ending::EndOfGeneration;
  for (;;) {
    abi::Token token = sampler.sample(*context);
    if (fn.llama_vocab_is_eog(session_->vocab(), token)) {
      ending = Ending::EndOfGeneration;
      break;
    }
    std::size_t old_size = text.size();
    text += session_->piece(token);
    ++generated;
    if (auto at = stops.find(text, old_size)) {
      text.resize(*at);
      ending = Ending::StopText;
      break;
    }
    // Tested before the decode, since the last token needs no further output: max_tokens 1 samples
    // once and decodes nothing after the prompt.
    if (generated >= max_tokens) {
      ending = Ending::MaxTokens;
      break;
    }
    // No room is left to decode this token, but its text is already in the answer. With n_ctx 256
    // and a prompt of 250, six tokens are decoded and the seventh ends the loop.
    if (n_past >= plan->n_ctx) {
      ending = Ending::FullContext;
      break;
    }
    decode_error = fn.llama_decode(*context, fn.llama_batch_get_one(&token, 1));
    if (decode_error != 0) {
      ending = Ending::DecodeFailed;
      break;
    }
    ++n_past;
  }
  // The time includes decoding the prompt, so the logged rate is below the pure sampling speed.
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  log_info("Generated {} tokens in {:.2f} s ({:.1f} tokens/s); ended by {}", generated, seconds,
           seconds > 0 ? generated / seconds : 0.0, describe(ending));
  if (ending == Ending::DecodeFailed) {
    log_error("Decoding failed after {} generated tokens: {}", generated, decode_error);
    return response_line(text, fmt::format("decode failed: {}", decode_error));
  }
  return response_line(text);
}

}  // namespace velmora::llama_helper

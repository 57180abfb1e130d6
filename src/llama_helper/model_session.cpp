/*
 * Keeps one model and one context loaded between requests and replaces them only when a request
 * needs something else. use_model() has to succeed before the other calls, which work on its model
 * and vocabulary; context_for() then supplies an emptied context of sufficient size. The raw
 * library pointers are owned here and released through the library's own functions.
 */
#include "llama_helper/model_session.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "llama_helper/helper_log.h"

namespace velmora::llama_helper {
namespace {

// Tokens one decode call takes at most, and the library's inner step.
constexpr std::uint32_t kMaxBatch = 2048;
constexpr std::uint32_t kMaxMicroBatch = 512;

}  // namespace

ModelSession::ModelSession(const LlamaLibrary& library, int threads) : library_(library), threads_(threads) {}

ModelSession::~ModelSession() {
  free_context();
  free_model();
}

void ModelSession::free_context() {
  if (context_) library_.fn().llama_free(context_);
  context_ = nullptr;
  n_ctx_ = 0;
  n_batch_ = 0;
}

void ModelSession::free_model() {
  // The context was made from the model, so it has to go first.
  free_context();
  if (model_) library_.fn().llama_model_free(model_);
  model_ = nullptr;
  vocab_ = nullptr;
  model_path_.clear();
}

std::expected<void, std::string> ModelSession::use_model(const std::string& path) {
  if (model_ && path == model_path_) return {};
  // The old model is freed before the new one loads, so the two do not occupy memory together. If
  // loading fails, no model remains and the next call tries again.
  free_model();
  log_info("Loading model {}", path);
  const auto& fn = library_.fn();
  abi::ModelParams params = fn.llama_model_default_params();
  abi::Model* model = fn.llama_model_load_from_file(path.c_str(), params);
  if (!model) {
    log_error("Failed to load model {}", path);
    return std::unexpected(fmt::format("Failed to load model: {}", path));
  }
  model_ = model;
  vocab_ = fn.llama_model_get_vocab(model);
  model_path_ = path;
  log_info("Model loaded: trained context {} tokens", n_ctx_train());
  return {};
}

std::int32_t ModelSession::n_ctx_train() const { return library_.fn().llama_model_n_ctx_train(model_); }

std::expected<abi::Context*, std::string> ModelSession::context_for(std::uint32_t n_ctx) {
  const auto& fn = library_.fn();
  // A larger context is reused: one of 8192 tokens also serves a request for 5120, but not the
  // other way round.
  if (!context_ || n_ctx_ < n_ctx) {
    free_context();
    abi::ContextParams params = fn.llama_context_default_params();
    std::uint32_t n_batch = std::min(n_ctx, kMaxBatch);
    params.set<std::uint32_t>(abi::context_field::n_ctx, n_ctx);
    params.set<std::uint32_t>(abi::context_field::n_batch, n_batch);
    // The inner step never exceeds the batch: n_ctx 5120 gives 2048 and 512, n_ctx 256 gives 256
    // for both.
    params.set<std::uint32_t>(abi::context_field::n_ubatch, std::min(n_batch, kMaxMicroBatch));
    params.set<std::int32_t>(abi::context_field::n_threads, threads_);
    params.set<std::int32_t>(abi::context_field::n_threads_batch, threads_);
    abi::Context* context = fn.llama_init_from_model(model_, params);
    if (!context) return std::unexpected(fmt::format("Failed to create a context of {} tokens", n_ctx));
    context_ = context;
    n_ctx_ = std::min(n_ctx, fn.llama_n_ctx(context));
    n_batch_ = n_batch;
    log_info("Context created: n_ctx={} (library: {}), n_batch={}, threads={}", n_ctx, fn.llama_n_ctx(context),
             n_batch, threads_);
  }
  // A reused context still holds the previous request's tokens; without clearing, the new prompt
  // would continue after them.
  fn.llama_memory_clear(fn.llama_get_memory(context_), true);
  return context_;
}

std::expected<std::vector<abi::Token>, std::string> ModelSession::tokenize(const std::string& text) const {
  // Half the int32 range leaves room for the casts below, including the two extra tokens.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 2)) {
    return std::unexpected(fmt::format("Prompt is too long: {} bytes", text.size()));
  }
  const auto& fn = library_.fn();
  auto length = static_cast<std::int32_t>(text.size());
  // At most one token a byte, plus the added begin and end tokens.
  std::vector<abi::Token> tokens(text.size() + 2);
  std::int32_t n = fn.llama_tokenize(vocab_, text.data(), length, tokens.data(),
                                     static_cast<std::int32_t>(tokens.size()), true, true);
  // A negative result is the needed token count, negated. Widening to 64 bits first keeps the
  // negation from overflowing.
  if (n < 0) {
    tokens.resize(static_cast<std::size_t>(-static_cast<std::int64_t>(n)));
    n = fn.llama_tokenize(vocab_, text.data(), length, tokens.data(), static_cast<std::int32_t>(tokens.size()), true,
                          true);
  }
  if (n < 0) return std::unexpected(std::string("Failed to tokenize the prompt"));
  tokens.resize(static_cast<std::size_t>(n));
  return tokens;
}

std::string ModelSession::piece(abi::Token token) const {
  const auto& fn = library_.fn();
  std::string out(64, '\0');
  std::int32_t n = fn.llama_token_to_piece(vocab_, token, out.data(), static_cast<std::int32_t>(out.size()), 0, true);
  // The same convention in bytes: -80 means the 64-byte buffer was too small, so the call is
  // repeated with 80. A token without text, or a second failure, yields an empty string.
  if (n < 0) {
    out.resize(static_cast<std::size_t>(-static_cast<std::int64_t>(n)));
    n = fn.llama_token_to_piece(vocab_, token, out.data(), static_cast<std::int32_t>(out.size()), 0, true);
  }
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

}  // namespace velmora::llama_helper

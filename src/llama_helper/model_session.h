// The loaded model and its context. One worker thread uses it; it is not thread-safe.
//
// A model stays loaded until a request names another file. The context is kept across
// requests while it is large enough (its memory cleared for each one) and replaced by
// a larger one when a request needs more room.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "llama_helper/library.h"

namespace velmora::llama_helper {

class ModelSession {
 public:
  // `threads`: the threads the library computes with (prompt and generation alike).
  ModelSession(const LlamaLibrary& library, int threads);
  ~ModelSession();
  ModelSession(const ModelSession&) = delete;
  ModelSession& operator=(const ModelSession&) = delete;

  // Loads the model in `path` (CPU only) unless it is the one loaded; a previous model
  // is freed first. Error: "Failed to load model: {path}" (the library logs the cause).
  std::expected<void, std::string> use_model(const std::string& path);

  // REQUIRES: a model is loaded.
  const abi::Vocab* vocab() const { return vocab_; }
  std::int32_t n_ctx_train() const;

  // A context of at least `n_ctx` tokens with empty memory; the current one when it is
  // large enough. Error: "Failed to create a context of {n} tokens".
  // REQUIRES: a model is loaded.
  std::expected<abi::Context*, std::string> context_for(std::uint32_t n_ctx);
  // The most tokens one decode call of the current context takes.
  std::uint32_t n_batch() const { return n_batch_; }

  // The prompt's tokens (special tokens added and parsed), or an error text.
  std::expected<std::vector<abi::Token>, std::string> tokenize(const std::string& text) const;
  // The bytes of one token, special tokens shown as their text.
  std::string piece(abi::Token token) const;

 private:
  void free_context();
  void free_model();

  const LlamaLibrary& library_;
  int threads_;
  std::string model_path_;
  abi::Model* model_ = nullptr;
  const abi::Vocab* vocab_ = nullptr;
  abi::Context* context_ = nullptr;
  std::uint32_t n_ctx_ = 0;
  std::uint32_t n_batch_ = 0;
};

}  // namespace velmora::llama_helper

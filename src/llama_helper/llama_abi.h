// Our own declarations of the part of the llama library's C interface that the helper
// calls (x86-64, System V). The library ships without headers; these types and
// signatures describe release "0.5.0-dev" and no other: every offset below belongs to
// it, which is why the helper refuses any other version.
//
// The two parameter structs are exact-size byte blocks; the helper only reads and
// writes the fields named here, at their offsets, and passes the rest through as the
// library's own defaults filled them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velmora::llama_helper::abi {

inline constexpr const char* kRequiredVersion = "0.5.0-dev";
// File name (and soname) of the library inside its folder.
inline constexpr const char* kLibraryFile = "libllama.v0.5.0.so";

struct Model;
struct Context;
struct Vocab;
struct Sampler;
struct Memory;

using Token = std::int32_t;

// A byte block of the library's struct size with typed access to fields by offset.
template <std::size_t Size>
struct alignas(8) ParamBlock {
  unsigned char bytes[Size];

  template <class T>
  T get(std::size_t offset) const {
    static_assert(sizeof(T) <= Size);
    T value;
    std::memcpy(&value, bytes + offset, sizeof(T));
    return value;
  }
  template <class T>
  void set(std::size_t offset, T value) {
    std::memcpy(bytes + offset, &value, sizeof(T));
  }
};

// Model loading parameters: 80 bytes. The helper keeps the defaults (CPU only, the
// file memory-mapped).
using ModelParams = ParamBlock<80>;
static_assert(sizeof(ModelParams) == 80 && alignof(ModelParams) == 8);

// Context parameters: 160 bytes.
using ContextParams = ParamBlock<160>;
static_assert(sizeof(ContextParams) == 160 && alignof(ContextParams) == 8);
namespace context_field {
inline constexpr std::size_t n_ctx = 0;            // uint32
inline constexpr std::size_t n_batch = 4;          // uint32
inline constexpr std::size_t n_ubatch = 8;         // uint32
inline constexpr std::size_t n_threads = 28;       // int32
inline constexpr std::size_t n_threads_batch = 32; // int32
}  // namespace context_field

// A batch as `llama_batch_get_one` builds it: 56 bytes, pointers into the caller's tokens.
struct Batch {
  std::int32_t n_tokens;
  Token* token;
  float* embd;
  std::int32_t* pos;
  std::int32_t* n_seq_id;
  std::int32_t** seq_id;
  std::int8_t* logits;
};
static_assert(sizeof(Batch) == 56 && offsetof(Batch, token) == 8 && offsetof(Batch, logits) == 48);

struct ChainParams {
  bool no_perf;
};

// Log levels the library passes to the log callback.
enum LogLevel : int { kLogNone = 0, kLogDebug = 1, kLogInfo = 2, kLogWarn = 3, kLogError = 4, kLogContinue = 5 };
using LogCallback = void (*)(int level, const char* text, void* user_data);

// A random seed for the final draw.
inline constexpr std::uint32_t kRandomSeed = 0xFFFFFFFFu;

// The functions, as pointer types; names follow the library's symbols.
struct Functions {
  const char* (*llama_version)();
  const char* (*llama_print_system_info)();
  void (*ggml_backend_load_all_from_path)(const char* dir);
  void (*llama_backend_init)();
  void (*llama_log_set)(LogCallback callback, void* user_data);
  ModelParams (*llama_model_default_params)();
  ContextParams (*llama_context_default_params)();
  Model* (*llama_model_load_from_file)(const char* path, ModelParams params);
  void (*llama_model_free)(Model* model);
  Context* (*llama_init_from_model)(Model* model, ContextParams params);
  void (*llama_free)(Context* context);
  const Vocab* (*llama_model_get_vocab)(const Model* model);
  std::int32_t (*llama_model_n_ctx_train)(const Model* model);
  std::uint32_t (*llama_n_ctx)(const Context* context);
  std::int32_t (*llama_tokenize)(const Vocab* vocab, const char* text, std::int32_t text_len, Token* tokens,
                                 std::int32_t n_tokens_max, bool add_special, bool parse_special);
  std::int32_t (*llama_token_to_piece)(const Vocab* vocab, Token token, char* buf, std::int32_t length,
                                       std::int32_t lstrip, bool special);
  bool (*llama_vocab_is_eog)(const Vocab* vocab, Token token);
  Batch (*llama_batch_get_one)(Token* tokens, std::int32_t n_tokens);
  std::int32_t (*llama_decode)(Context* context, Batch batch);
  Memory* (*llama_get_memory)(const Context* context);
  void (*llama_memory_clear)(Memory* memory, bool data);
  ChainParams (*llama_sampler_chain_default_params)();
  Sampler* (*llama_sampler_chain_init)(ChainParams params);
  void (*llama_sampler_chain_add)(Sampler* chain, Sampler* sampler);
  Sampler* (*llama_sampler_init_top_k)(std::int32_t k);
  Sampler* (*llama_sampler_init_top_p)(float p, std::size_t min_keep);
  Sampler* (*llama_sampler_init_temp)(float t);
  Sampler* (*llama_sampler_init_dist)(std::uint32_t seed);
  Token (*llama_sampler_sample)(Sampler* sampler, Context* context, std::int32_t idx);
  void (*llama_sampler_free)(Sampler* sampler);
};

// X-macro over every member of Functions, for binding by name.
#define VELMORA_LLAMA_FUNCTIONS(X)                                                                              \
  X(llama_version) X(llama_print_system_info) X(ggml_backend_load_all_from_path) X(llama_backend_init)          \
  X(llama_log_set) X(llama_model_default_params) X(llama_context_default_params) X(llama_model_load_from_file) \
  X(llama_model_free) X(llama_init_from_model) X(llama_free) X(llama_model_get_vocab) X(llama_model_n_ctx_train) \
  X(llama_n_ctx) X(llama_tokenize) X(llama_token_to_piece) X(llama_vocab_is_eog) X(llama_batch_get_one)         \
  X(llama_decode) X(llama_get_memory) X(llama_memory_clear) X(llama_sampler_chain_default_params)              \
  X(llama_sampler_chain_init) X(llama_sampler_chain_add) X(llama_sampler_init_top_k) X(llama_sampler_init_top_p) \
  X(llama_sampler_init_temp) X(llama_sampler_init_dist) X(llama_sampler_sample) X(llama_sampler_free)

}  // namespace velmora::llama_helper::abi

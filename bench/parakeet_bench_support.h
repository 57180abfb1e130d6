// What the speech benchmarks share: the full-size stand-in model, and the bare loop they
// measure the engine against: the three networks driven with nothing but the runtime's
// calls (preprocessor, encoder, then greedy decoding with the same choices of token and
// duration as the engine, no checks, no logging).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "onnxruntime/session.h"
#include "parakeet_engine/greedy_decoder.h"
#include "parakeet_engine/parakeet_model.h"

namespace velmora::bench {

namespace fs = std::filesystem;

// The stand-in `make bench` generates: 1024 values a frame, 8193 + 5 scores, states 2x1x640.
inline fs::path parakeet_standin_dir() { return VELMORA_PARAKEET_BENCH_DIR; }

[[noreturn]] inline void parakeet_bench_die(const char* program, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program, what.c_str());
  std::exit(1);
}

// Raw 32-bit little-endian float samples.
inline std::vector<float> read_f32_samples(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) parakeet_bench_die("bench", "cannot read " + path.string());
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// The encoder frames of one row, [T, D].
struct EncodedFrames {
  std::vector<float> by_frame;
  std::size_t width = 0;
  std::size_t count = 0;
};

// What the bare decoder needs to know of a model: its starting state shapes, the
// vocabulary's size and the blank.
struct DecoderShapes {
  std::array<std::int64_t, 3> state_1_shape{}, state_2_shape{};
  std::size_t vocab_size = 0;
  std::int32_t blank_idx = 0;
};

inline DecoderShapes decoder_shapes(const parakeet_engine::ParakeetModel& model) {
  const auto& s1 = model.decoder_joint.find_input("input_states_1")->tensor->dims;
  const auto& s2 = model.decoder_joint.find_input("input_states_2")->tensor->dims;
  return {{s1[0], 1, s1[2]}, {s2[0], 1, s2[2]}, model.vocab_size, model.blank_idx};
}

// The three networks of a model folder opened as the reference opens them: full graph
// optimisation, no memory arena, sequential execution, `threads` intra-op threads and no
// spinning.
struct BareModel {
  onnxruntime::Session preprocessor, encoder, decoder_joint;
  DecoderShapes shapes;
};

inline onnxruntime::Session open_bare_session(const fs::path& path, int threads) {
  auto env = onnxruntime::Environment::shared();
  if (!env) parakeet_bench_die("bench", env.error().message);
  auto options = onnxruntime::SessionOptions::create((*env)->library());
  if (!options || !options->set_graph_optimization_level(onnxruntime::abi::kOptimizeAll) ||
      !options->enable_cpu_mem_arena(false) || !options->set_execution_mode(onnxruntime::abi::kExecutionSequential) ||
      !options->set_intra_op_threads(threads) || !options->disable_spinning()) {
    parakeet_bench_die("bench", "cannot make session options");
  }
  auto session = onnxruntime::Session::from_file(*env, path, *options);
  if (!session) parakeet_bench_die("bench", path.string() + ": " + session.error().message);
  return std::move(*session);
}

// Opens the folder's networks for the bare loop; the vocabulary comes from `model`, the
// engine's own reading of the same folder.
inline BareModel open_bare_model(const fs::path& folder, const parakeet_engine::ParakeetModel& model, int threads) {
  return BareModel{open_bare_session(folder / "nemo128.onnx", threads),
                   open_bare_session(folder / "encoder-model.int8.onnx", threads),
                   open_bare_session(folder / "decoder_joint-model.int8.onnx", threads), decoder_shapes(model)};
}

// Preprocessor and encoder over one row of samples.
inline EncodedFrames bare_encode(onnxruntime::Session& preprocessor, onnxruntime::Session& encoder,
                                 std::vector<float>& samples, const onnxruntime::MemoryInfo& memory) {
  const auto& library = preprocessor.library();
  std::array<std::int64_t, 1> lengths{static_cast<std::int64_t>(samples.size())};
  const std::array<std::int64_t, 2> wave_shape{1, static_cast<std::int64_t>(samples.size())};
  const std::array<std::int64_t, 1> lens_shape{1};
  auto wave = onnxruntime::Value::borrow_tensor<float>(library, memory, samples, wave_shape);
  auto lens = onnxruntime::Value::borrow_tensor<std::int64_t>(library, memory, lengths, lens_shape);
  if (!wave || !lens) parakeet_bench_die("bench", "cannot make input tensors");
  constexpr std::array<const char*, 2> pre_in = {"waveforms", "waveforms_lens"};
  constexpr std::array<const char*, 2> pre_out = {"features", "features_lens"};
  const std::array<const onnxruntime::Value*, 2> pre_values = {&*wave, &*lens};
  auto features = preprocessor.run(nullptr, pre_in, pre_values, pre_out);
  if (!features) parakeet_bench_die("bench", "preprocessor: " + features.error().message);
  constexpr std::array<const char*, 2> enc_in = {"audio_signal", "length"};
  constexpr std::array<const char*, 2> enc_out = {"outputs", "encoded_lengths"};
  const std::array<const onnxruntime::Value*, 2> enc_values = {&(*features)[0], &(*features)[1]};
  auto encoded = encoder.run(nullptr, enc_in, enc_values, enc_out);
  if (!encoded) parakeet_bench_die("bench", "encoder: " + encoded.error().message);
  auto info = (*encoded)[0].tensor_info();
  auto data = (*encoded)[0].tensor_data<const float>();
  auto length = (*encoded)[1].tensor_data<const std::int64_t>();
  if (!info || !data || !length || info->dims.size() != 3) parakeet_bench_die("bench", "unexpected encoder output");
  EncodedFrames frames;
  frames.width = static_cast<std::size_t>(info->dims[1]);
  const auto all = static_cast<std::size_t>(info->dims[2]);
  frames.count = static_cast<std::size_t>((*length)[0]);
  frames.by_frame.resize(frames.width * all);
  for (std::size_t d = 0; d < frames.width; ++d) {
    for (std::size_t t = 0; t < all; ++t) frames.by_frame[t * frames.width + d] = (*data)[d * all + t];
  }
  return frames;
}

// Greedy decoding with nothing but the runtime calls. Returns the number of tokens and
// counts the decoder's runs in `steps`.
inline std::size_t bare_decode(onnxruntime::Session& decoder_joint, const DecoderShapes& shapes,
                               const EncodedFrames& frames, const onnxruntime::MemoryInfo& memory,
                               std::size_t* steps) {
  const auto& library = decoder_joint.library();
  const auto& api = library.api();
  std::vector<float> zeros_1(static_cast<std::size_t>(shapes.state_1_shape[0] * shapes.state_1_shape[2]));
  std::vector<float> zeros_2(static_cast<std::size_t>(shapes.state_2_shape[0] * shapes.state_2_shape[2]));
  std::vector<float> frame(frames.width);
  std::array<std::int32_t, 1> target{shapes.blank_idx};
  std::array<std::int32_t, 1> target_length{1};
  const std::array<std::int64_t, 3> frame_shape{1, static_cast<std::int64_t>(frames.width), 1};
  const std::array<std::int64_t, 2> target_shape{1, 1};
  const std::array<std::int64_t, 1> length_shape{1};
  auto frame_value = onnxruntime::Value::borrow_tensor<float>(library, memory, frame, frame_shape);
  auto target_value = onnxruntime::Value::borrow_tensor<std::int32_t>(library, memory, target, target_shape);
  auto length_value = onnxruntime::Value::borrow_tensor<std::int32_t>(library, memory, target_length, length_shape);
  auto state_1 = onnxruntime::Value::borrow_tensor<float>(library, memory, zeros_1, shapes.state_1_shape);
  auto state_2 = onnxruntime::Value::borrow_tensor<float>(library, memory, zeros_2, shapes.state_2_shape);
  if (!frame_value || !target_value || !length_value || !state_1 || !state_2) {
    parakeet_bench_die("bench", "cannot make decoder tensors");
  }
  onnxruntime::Value current_1 = std::move(*state_1);
  onnxruntime::Value current_2 = std::move(*state_2);
  constexpr std::array<const char*, 5> in_names = {"encoder_outputs", "targets", "target_length", "input_states_1",
                                                   "input_states_2"};
  constexpr std::array<const char*, 3> out_names = {"outputs", "output_states_1", "output_states_2"};
  std::array<onnxruntime::Value, 3> outputs;

  const std::size_t vocab_size = shapes.vocab_size;
  std::size_t tokens = 0;
  std::int32_t last = shapes.blank_idx;
  std::size_t t = 0, symbols = 0;
  std::size_t score_count = 0;  // token and duration scores a step, read after the first run
  *steps = 0;
  while (t < frames.count) {
    std::copy_n(frames.by_frame.begin() + static_cast<std::ptrdiff_t>(t * frames.width), frames.width,
                frame.begin());
    target[0] = last;
    for (auto& o : outputs) o.reset();
    const std::array<const onnxruntime::Value*, 5> inputs = {&*frame_value, &*target_value, &*length_value,
                                                             &current_1, &current_2};
    if (!decoder_joint.run(nullptr, in_names, inputs, out_names, outputs)) {
      parakeet_bench_die("bench", "decoder run failed");
    }
    ++*steps;
    void* raw = nullptr;
    api.GetTensorMutableData(outputs[0].get(), &raw);
    const float* scores = static_cast<const float*>(raw);
    if (score_count == 0) score_count = outputs[0].tensor_data<const float>()->size();
    std::size_t best = 0;
    for (std::size_t i = 1; i < vocab_size; ++i) {
      if (!(scores[i] < scores[best])) best = i;
    }
    // The first of equal duration scores, a NaN counting as the largest.
    std::size_t step = 0;
    for (std::size_t k = 1; vocab_size + k < score_count; ++k) {
      const float held = scores[vocab_size + step];
      const float score = scores[vocab_size + k];
      if (std::isnan(held)) break;
      if (std::isnan(score) || score > held) step = k;
    }
    const bool emitted = static_cast<std::int32_t>(best) != shapes.blank_idx;
    if (emitted) {
      current_1 = std::move(outputs[1]);
      current_2 = std::move(outputs[2]);
      last = static_cast<std::int32_t>(best);
      ++tokens;
      ++symbols;
    }
    if (step > 0) {
      t += step;
      symbols = 0;
    } else if (!emitted || symbols == parakeet_engine::MAX_SYMBOLS_PER_FRAME) {
      ++t;
      symbols = 0;
    }
  }
  return tokens;
}

// One whole transcription in the bare loop; the number of tokens.
inline std::size_t bare_transcribe(BareModel& bare, std::vector<float>& samples, const onnxruntime::MemoryInfo& memory) {
  EncodedFrames frames = bare_encode(bare.preprocessor, bare.encoder, samples, memory);
  std::size_t steps = 0;
  return bare_decode(bare.decoder_joint, bare.shapes, frames, memory, &steps);
}

}  // namespace velmora::bench

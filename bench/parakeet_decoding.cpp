// Greedy decoding of 60 s of encoder frames with the engine's own code, next to a bare
// loop that drives the same decoder-joint session with nothing but the runtime calls
// (same inputs, same choices of token and duration, no checks, no logging). Goal: the
// engine within 1.05x of the bare loop. A second line gives the decoder-joint runs a
// second of audio against the encoder frames a second (the durations skip frames), a
// third times a whole transcription against the audio's length.
//
// Usage: bench_parakeet_decoding [MODEL_FOLDER [SAMPLES_FILE]]
//   MODEL_FOLDER  a speech model folder (default: the full-size stand-in that `make bench`
//                 generates: 1024 values a frame, 8193 + 5 scores, states 2x1x640)
//   SAMPLES_FILE  raw 16 kHz mono 32-bit float samples (default: the stand-in's 60 s)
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

#include "bench_report.h"
#include "parakeet_engine/greedy_decoder.h"
#include "parakeet_engine/inference.h"
#include "parakeet_engine/parakeet_model.h"

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::parakeet_engine;

namespace {

struct Frames {
  std::vector<float> by_frame;  // [T, D]
  std::size_t width = 0;
  std::size_t count = 0;
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_parakeet_decoding: %s\n", what.c_str());
  std::exit(1);
}

std::vector<float> read_samples(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// The encoder frames of one row, computed once for both decoders.
Frames encode(ParakeetModel& model, std::vector<float>& samples, const onnxruntime::MemoryInfo& memory) {
  const auto& library = model.preprocessor.session.library();
  std::array<std::int64_t, 1> lengths{static_cast<std::int64_t>(samples.size())};
  const std::array<std::int64_t, 2> wave_shape{1, static_cast<std::int64_t>(samples.size())};
  const std::array<std::int64_t, 1> lens_shape{1};
  auto wave = onnxruntime::Value::borrow_tensor<float>(library, memory, samples, wave_shape);
  auto lens = onnxruntime::Value::borrow_tensor<std::int64_t>(library, memory, lengths, lens_shape);
  if (!wave || !lens) die("cannot make input tensors");
  constexpr std::array<const char*, 2> pre_in = {"waveforms", "waveforms_lens"};
  constexpr std::array<const char*, 2> pre_out = {"features", "features_lens"};
  const std::array<const onnxruntime::Value*, 2> pre_values = {&*wave, &*lens};
  auto features = model.preprocessor.session.run(nullptr, pre_in, pre_values, pre_out);
  if (!features) die("preprocessor: " + features.error().message);
  constexpr std::array<const char*, 2> enc_in = {"audio_signal", "length"};
  constexpr std::array<const char*, 2> enc_out = {"outputs", "encoded_lengths"};
  const std::array<const onnxruntime::Value*, 2> enc_values = {&(*features)[0], &(*features)[1]};
  auto encoded = model.encoder.session.run(nullptr, enc_in, enc_values, enc_out);
  if (!encoded) die("encoder: " + encoded.error().message);
  auto info = (*encoded)[0].tensor_info();
  auto data = (*encoded)[0].tensor_data<const float>();
  auto length = (*encoded)[1].tensor_data<const std::int64_t>();
  if (!info || !data || !length || info->dims.size() != 3) die("unexpected encoder output");
  Frames frames;
  frames.width = static_cast<std::size_t>(info->dims[1]);
  std::size_t t_all = static_cast<std::size_t>(info->dims[2]);
  frames.count = static_cast<std::size_t>((*length)[0]);
  frames.by_frame.resize(frames.width * t_all);
  for (std::size_t d = 0; d < frames.width; ++d) {
    for (std::size_t t = 0; t < t_all; ++t) frames.by_frame[t * frames.width + d] = (*data)[d * t_all + t];
  }
  return frames;
}

// The same decoding with nothing but the runtime calls. Returns the number of tokens.
std::size_t bare_decode(ParakeetModel& model, const Frames& frames, const onnxruntime::MemoryInfo& memory,
                        std::size_t* steps) {
  const auto& library = model.decoder_joint.session.library();
  const auto& api = library.api();
  const auto& s1 = model.decoder_joint.find_input("input_states_1")->tensor->dims;
  const auto& s2 = model.decoder_joint.find_input("input_states_2")->tensor->dims;
  std::vector<float> zeros_1(static_cast<std::size_t>(s1[0] * s1[2]));
  std::vector<float> zeros_2(static_cast<std::size_t>(s2[0] * s2[2]));
  const std::array<std::int64_t, 3> shape_1{s1[0], 1, s1[2]};
  const std::array<std::int64_t, 3> shape_2{s2[0], 1, s2[2]};
  std::vector<float> frame(frames.width);
  std::array<std::int32_t, 1> target{model.blank_idx};
  std::array<std::int32_t, 1> target_length{1};
  const std::array<std::int64_t, 3> frame_shape{1, static_cast<std::int64_t>(frames.width), 1};
  const std::array<std::int64_t, 2> target_shape{1, 1};
  const std::array<std::int64_t, 1> length_shape{1};
  auto frame_value = onnxruntime::Value::borrow_tensor<float>(library, memory, frame, frame_shape);
  auto target_value = onnxruntime::Value::borrow_tensor<std::int32_t>(library, memory, target, target_shape);
  auto length_value = onnxruntime::Value::borrow_tensor<std::int32_t>(library, memory, target_length, length_shape);
  auto state_1 = onnxruntime::Value::borrow_tensor<float>(library, memory, zeros_1, shape_1);
  auto state_2 = onnxruntime::Value::borrow_tensor<float>(library, memory, zeros_2, shape_2);
  onnxruntime::Value current_1 = std::move(*state_1);
  onnxruntime::Value current_2 = std::move(*state_2);
  constexpr std::array<const char*, 5> in_names = {"encoder_outputs", "targets", "target_length", "input_states_1",
                                                   "input_states_2"};
  constexpr std::array<const char*, 3> out_names = {"outputs", "output_states_1", "output_states_2"};
  std::array<onnxruntime::Value, 3> outputs;

  std::size_t tokens = 0;
  std::int32_t last = model.blank_idx;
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
    if (!model.decoder_joint.session.run(nullptr, in_names, inputs, out_names, outputs)) die("decoder run failed");
    ++*steps;
    void* raw = nullptr;
    api.GetTensorMutableData(outputs[0].get(), &raw);
    const float* scores = static_cast<const float*>(raw);
    if (score_count == 0) score_count = outputs[0].tensor_data<const float>()->size();
    std::size_t best = 0;
    for (std::size_t i = 1; i < model.vocab_size; ++i) {
      if (!(scores[i] < scores[best])) best = i;
    }
    // The first of equal duration scores, a NaN counting as the largest.
    std::size_t step = 0;
    for (std::size_t k = 1; model.vocab_size + k < score_count; ++k) {
      const float held = scores[model.vocab_size + step];
      const float score = scores[model.vocab_size + k];
      if (std::isnan(held)) break;
      if (std::isnan(score) || score > held) step = k;
    }
    const bool emitted = static_cast<std::int32_t>(best) != model.blank_idx;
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
    } else if (!emitted || symbols == MAX_SYMBOLS_PER_FRAME) {
      ++t;
      symbols = 0;
    }
  }
  return tokens;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path standin = VELMORA_PARAKEET_BENCH_DIR;
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : standin / "model";
  const fs::path samples_file = argc > 2 ? fs::path(argv[2]) : standin / "audio_60s.f32";
  if (!fs::exists(folder)) die(folder.string() + " is missing (build the `benchmarks` target to generate it)");
  std::vector<float> samples = read_samples(samples_file);
  const double audio_seconds = static_cast<double>(samples.size()) / kParakeetSampleRate;

  auto loaded = load_parakeet_model_files(folder, true);
  if (!loaded) die("the model does not load: " + loaded.error().describe());
  ParakeetModel& model = *loaded;
  auto memory = onnxruntime::MemoryInfo::cpu(model.preprocessor.session.library());
  if (!memory) die("no memory info");
  Frames frames = encode(model, samples, *memory);

  std::size_t engine_tokens = 0, bare_tokens = 0, steps = 0;
  auto engine_run = [&] {
    auto row = decode_greedy_row(model.decoder_joint, *memory, frames.by_frame, frames.width, frames.count,
                                 model.vocab_size, model.blank_idx);
    if (!row) die("decoding failed: " + row.error().describe());
    engine_tokens = row->token_ids.size();
  };
  auto bare_run = [&] { bare_tokens = bare_decode(model, frames, *memory, &steps); };
  engine_run();  // warm-up
  bare_run();
  double engine_best = 1e30, bare_best = 1e30;
  for (int round = 0; round < 5; ++round) {
    engine_best = std::min(engine_best, bench::best_wall_seconds(1, engine_run));
    bare_best = std::min(bare_best, bench::best_wall_seconds(1, bare_run));
  }
  if (engine_tokens != bare_tokens) die("the two decoders disagree");
  std::fprintf(stderr, "decoding: %zu frames, %zu decoder steps, %zu tokens\n", frames.count, steps, engine_tokens);
  bench::report("parakeet_greedy_decoding_" + std::to_string(static_cast<int>(audio_seconds)) + "s", engine_best,
                "s", "bare loop of the same sessions", bare_best, "s");
  bench::report("parakeet_joint_evaluations", static_cast<double>(steps) / audio_seconds, "per s of audio",
                "encoder frames", static_cast<double>(frames.count) / audio_seconds, "per s of audio");

  const std::array<std::int64_t, 1> lengths{static_cast<std::int64_t>(samples.size())};
  double whole = bench::best_wall_seconds(3, [&] {
    auto results = run_parakeet_inference(model, samples, 1, lengths);
    if (!results) die("inference failed: " + results.error().describe());
  });
  std::fprintf(stderr, "whole transcription: %.1fx real time\n", audio_seconds / whole);
  bench::report("parakeet_transcription", whole, "s", "audio length", audio_seconds, "s");
  return 0;
}

// The generated stand-in speech models and the helpers the engine tests share.
//
// The stand-ins (tests/tools/parakeet_standins.py) take audio that is a list of frames of
// 16 values; the values of a frame are the scores of the decoder's steps on that frame:
// 11 token scores, then 5 duration scores (lane k: move on k frames). Token ids:
// 0 "<unk>", 1 " hello", 2 " world", 3 " ,", 5 " again", 6 " über", 7 "s", 8 ".", 10 the
// blank (4 and 9 are gaps). After token x the ids 0..x lose 100 points; token 7 gains 5
// while exactly three tokens have been carried into the states; after token 6 every step
// moves on 2 frames.
#pragma once

#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "models/manifest.h"
#include "parakeet_engine/catalogue/engine.h"
#include "support/temp_dir.h"

namespace velmora::parakeet_engine::testing {

namespace fs = std::filesystem;

inline const fs::path kStandins = VELMORA_PARAKEET_STANDINS_DIR;
inline const fs::path kGoodModel = kStandins / "good";
inline const fs::path kNegatives = kStandins / "neg";
// The good set's decoder-joint without duration scores: a plain transducer.
inline const fs::path kPlainDecoder = kStandins / "plain" / "decoder_joint-model.int8.onnx";
// Frames of 80 ms; whatever it hears, each step answers " hello" and "move on 4 frames".
inline const fs::path kMetronomeModel = kStandins / "metronome";
inline constexpr std::size_t kMetronomeFrameSamples = 1280;
inline constexpr const char* kStandinHost = "models.example.test";
inline constexpr const char* kV3 = "parakeet-tdt-0.6b-v3-int8";
inline constexpr const char* kV2 = "parakeet-tdt-0.6b-v2-int8";
inline const std::vector<std::string> kModelFiles = {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx",
                                                     "nemo128.onnx", "vocab.txt"};

inline constexpr std::size_t kTokenLanes = 11;
inline constexpr std::size_t kDurationLanes = 5;
inline constexpr std::size_t kFrameWidth = kTokenLanes + kDurationLanes;
inline constexpr int kBlank = 10;
inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Makes the stand-in manifest the program's manifest: the v3 model is the good set,
// the v2 model the good set with an encoder that is not a model.
inline void use_standin_manifest() {
  models::replace_checked_in_manifest_for_tests(read_bytes(kStandins / "manifest.json"), kStandinHost);
}

// The stand-in manifest with the metronome set as the v3 model.
inline void use_metronome_manifest() {
  models::replace_checked_in_manifest_for_tests(read_bytes(kStandins / "metronome-manifest.json"), kStandinHost);
}

// The stand-in manifest with the v2 model described as the good set too: two models
// that load.
inline void use_two_good_models_manifest() {
  auto manifest = core::parse_json(read_bytes(kStandins / "manifest.json"));
  if (!manifest) return;
  auto& entries = (*manifest)["models"];
  for (auto& model : entries) {
    if (model["name"] != kV2) continue;
    for (const auto& good : entries) {
      if (good["name"] != kV3) continue;
      for (std::size_t i = 0; i < model["files"].size(); ++i) {
        model["files"][i]["size"] = good["files"][i]["size"];
        model["files"][i]["sha256"] = good["files"][i]["sha256"];
      }
    }
  }
  models::replace_checked_in_manifest_for_tests(core::dump_json(*manifest), kStandinHost);
}

inline void restore_builtin_manifest() {
  models::replace_checked_in_manifest_for_tests(std::string(models::embedded_manifest_text()));
}

// Copies the model files of the stand-in set in `set` into `folder`.
inline void install_model_set(const fs::path& set, const fs::path& folder) {
  fs::create_directories(folder);
  for (const auto& name : kModelFiles) {
    fs::copy_file(set / name, folder / name, fs::copy_options::overwrite_existing);
  }
}

// Copies the good set into `folder`.
inline void install_good_model(const fs::path& folder) { install_model_set(kGoodModel, folder); }

// The v2 model as the stand-in manifest describes it.
inline void install_broken_encoder_model(const fs::path& folder) {
  install_good_model(folder);
  fs::copy_file(kStandins / "broken_encoder" / "encoder-model.int8.onnx", folder / "encoder-model.int8.onnx",
                fs::copy_options::overwrite_existing);
}

inline std::uint64_t manifest_total(const char* model_id) {
  auto entry = models::lookup_manifest_model(model_id);
  std::uint64_t total = 0;
  if (entry) {
    for (const auto& file : entry->files) total += file.size;
  }
  return total;
}

// The lane of duration `k` in a frame, with a score that beats the default durations:
// frame({{1, 5}, moves(3)}) emits " hello" and moves on 3 frames.
inline std::pair<int, float> moves(int k, float score = 100.0f) {
  return {static_cast<int>(kTokenLanes) + k, score};
}

// One frame: every token scores -20 and the blank 0, every duration -20 and duration 0
// scores 0 (tokens keep the frame, the blank moves on one), except the lanes given.
inline std::vector<float> frame(std::initializer_list<std::pair<int, float>> lanes = {}) {
  std::vector<float> values(kFrameWidth, -20.0f);
  values[kBlank] = 0.0f;
  values[kTokenLanes] = 0.0f;
  for (const auto& [lane, score] : lanes) values[static_cast<std::size_t>(lane)] = score;
  return values;
}

// Frames one after the other, then `stray` further samples of 1000.
inline std::vector<float> audio(const std::vector<std::vector<float>>& frames, std::size_t stray = 0) {
  std::vector<float> samples;
  for (const auto& f : frames) samples.insert(samples.end(), f.begin(), f.end());
  samples.insert(samples.end(), stray, 1000.0f);
  return samples;
}

// Frames of "hello world, again": two tokens on frame 0, "," on 2, "again" on 3.
inline std::vector<std::vector<float>> hello_world_again_frames() {
  return {frame({{1, 10}, {2, 9}, {kBlank, 8}}), frame({{kBlank, 5}}), frame({{3, 6}, {kBlank, 5}}),
          frame({{5, 7}, {kBlank, 1}}), frame()};
}

// Sets and clears the process-wide engine slot and configured models folder around a test.
struct ProcessSlots {
  ProcessSlots() {
    reset_parakeet_engine_for_tests();
    reset_configured_models_dir_for_tests();
  }
  ~ProcessSlots() {
    reset_parakeet_engine_for_tests();
    reset_configured_models_dir_for_tests();
  }
};

}  // namespace velmora::parakeet_engine::testing

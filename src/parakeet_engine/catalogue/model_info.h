// The catalogue of speech models and the model list entry with its status, as the
// whole program (commands, pages, tray) sees them.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.h"

namespace velmora::parakeet_engine {

// The two models the engine knows, always handled in this order.
inline constexpr std::array<std::string_view, 2> PARAKEET_MODEL_IDS = {"parakeet-tdt-0.6b-v3-int8",
                                                                      "parakeet-tdt-0.6b-v2-int8"};

// Speed label and description of a catalogue id: ids containing "-v3-" get the v3 pair,
// every other id the v2 pair.
std::string_view model_speed_label(std::string_view model_id);
std::string_view model_description(std::string_view model_id);

enum class QuantizationType { FP32, Int8 };
// "FP32" / "Int8".
std::string_view to_string(QuantizationType quantization);

// Where a model stands. Only the payload of the current kind is meaningful.
struct ParakeetModelStatus {
  enum class Kind { Available, Missing, Downloading, Verifying, Error, Corrupted };
  Kind kind = Kind::Missing;
  std::uint8_t progress = 0;             // Downloading: percent
  std::string error;                     // Error: the text
  std::uint64_t file_size = 0;           // Corrupted: bytes of the regular files in the model folder
  std::uint64_t expected_min_size = 0;   // Corrupted: the manifest's total

  static ParakeetModelStatus available() { return of(Kind::Available); }
  static ParakeetModelStatus missing() { return of(Kind::Missing); }
  static ParakeetModelStatus downloading(std::uint8_t percent) {
    ParakeetModelStatus s = of(Kind::Downloading);
    s.progress = percent;
    return s;
  }
  static ParakeetModelStatus verifying() { return of(Kind::Verifying); }
  static ParakeetModelStatus failed(std::string text) {
    ParakeetModelStatus s = of(Kind::Error);
    s.error = std::move(text);
    return s;
  }
  static ParakeetModelStatus corrupted(std::uint64_t found_size, std::uint64_t expected_size) {
    ParakeetModelStatus s = of(Kind::Corrupted);
    s.file_size = found_size;
    s.expected_min_size = expected_size;
    return s;
  }

  bool operator==(const ParakeetModelStatus& other) const;

 private:
  static ParakeetModelStatus of(Kind k) {
    ParakeetModelStatus s;
    s.kind = k;
    return s;
  }
};

// JSON form: "Available", "Missing", "Verifying", {"Downloading":{"progress":n}},
// {"Error":"text"}, {"Corrupted":{"file_size":n,"expected_min_size":m}}.
core::Json to_json(const ParakeetModelStatus& status);
// Text form for logs: Available, Downloading { progress: n }, Error("text with \" escapes"),
// Corrupted { file_size: n, expected_min_size: m }, ...
std::string to_text(const ParakeetModelStatus& status);

// One entry of the model list; JSON keys in this field order.
struct ParakeetModelInfo {
  std::string name;                  // the model id
  std::filesystem::path path;        // <models_dir>/<model id>, whether or not it exists
  std::uint32_t size_mb = 0;         // manifest total in MiB, rounded up
  QuantizationType quantization = QuantizationType::Int8;
  std::string speed;
  ParakeetModelStatus status;
  std::string description;

  bool operator==(const ParakeetModelInfo&) const = default;
};

core::Json to_json(const ParakeetModelInfo& info);

// Builds an entry: size_mb = ceil(total_bytes / 1 MiB) kept to 32 bits, Int8, speed and
// description by the catalogue rule.
ParakeetModelInfo parakeet_model_info(std::string_view model_id, const std::filesystem::path& model_folder,
                                      std::uint64_t total_bytes, ParakeetModelStatus status);

}  // namespace velmora::parakeet_engine

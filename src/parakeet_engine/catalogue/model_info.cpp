/*
 * Turns a model id, a folder, a byte total and a status into a model list entry, and writes
 * entries and statuses out as JSON or log text. parakeet_model_info fills an entry, taking both
 * texts from the one test on the id; to_json of an entry nests to_json of its status. Equality,
 * JSON and text each switch on the status kind and use only the payload of that kind. The
 * functions keep no state and read no files, so they can be called in any order.
 */
#include "parakeet_engine/catalogue/model_info.h"

#include <fmt/format.h>

namespace velmora::parakeet_engine {

namespace {

// Both hyphens are part of the match: "parakeet-tdt-0.6b-v3-int8" is v3, while an id that ends in
// "-v3" falls to the v2 texts.
bool is_v3(std::string_view model_id) { return model_id.find("-v3-") != std::string_view::npos; }

// Quoted and escaped the way the status's log form shows a text.
std::string quoted_escaped(std::string_view text) {
  std::string out = "\"";
  // Bytes are taken as unsigned so that UTF-8 bytes from 0x80 up reach the default branch and are
  // copied as they are; as signed chars they would be negative and pass for control characters.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string_view model_speed_label(std::string_view model_id) {
  return is_v3(model_id) ? "Ultra Fast (v3)" : "Fast (v2)";
}

std::string_view model_description(std::string_view model_id) {
  return is_v3(model_id) ? "Latest Parakeet TDT model with int8 quantization"
                         : "Previous Parakeet TDT model with int8 quantization";
}

std::string_view to_string(QuantizationType quantization) {
  return quantization == QuantizationType::FP32 ? "FP32" : "Int8";
}

// Fields left over from another kind do not count: two Available statuses are equal even when
// their progress differs.
bool ParakeetModelStatus::operator==(const ParakeetModelStatus& other) const {
  if (kind != other.kind) return false;
  switch (kind) {
    case Kind::Downloading: return progress == other.progress;
    case Kind::Error: return error == other.error;
    case Kind::Corrupted: return file_size == other.file_size && expected_min_size == other.expected_min_size;
    default: return true;
  }
}

core::Json to_json(const ParakeetModelStatus& status) {
  using Kind = ParakeetModelStatus::Kind;
  switch (status.kind) {
    case Kind::Available: return "Available";
    case Kind::Missing: return "Missing";
    case Kind::Verifying: return "Verifying";
    case Kind::Downloading: return core::Json{{"Downloading", core::Json{{"progress", status.progress}}}};
    case Kind::Error: return core::Json{{"Error", status.error}};
    case Kind::Corrupted:
      return core::Json{{"Corrupted", core::Json{{"file_size", status.file_size},
                                                 {"expected_min_size", status.expected_min_size}}}};
  }
  // Reached only when kind holds a value outside the enumeration. The switch has no default, so a
  // compiler can warn when a new kind is not handled here.
  return "Missing";
}

std::string to_text(const ParakeetModelStatus& status) {
  using Kind = ParakeetModelStatus::Kind;
  switch (status.kind) {
    case Kind::Available: return "Available";
    case Kind::Missing: return "Missing";
    case Kind::Verifying: return "Verifying";
    // The outer double braces print as single ones: progress 42 gives "Downloading { progress: 42
    // }".
    case Kind::Downloading: return fmt::format("Downloading {{ progress: {} }}", status.progress);
    case Kind::Error: return "Error(" + quoted_escaped(status.error) + ")";
    case Kind::Corrupted:
      return fmt::format("Corrupted {{ file_size: {}, expected_min_size: {} }}", status.file_size,
                         status.expected_min_size);
  }
  return "Missing";
}

core::Json to_json(const ParakeetModelInfo& info) {
  return core::Json{{"name", info.name},
                    {"path", info.path.string()},
                    {"size_mb", info.size_mb},
                    {"quantization", std::string(to_string(info.quantization))},
                    {"speed", info.speed},
                    {"status", to_json(info.status)},
                    {"description", info.description}};
}

ParakeetModelInfo parakeet_model_info(std::string_view model_id, const std::filesystem::path& model_folder,
                                      std::uint64_t total_bytes, ParakeetModelStatus status) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  ParakeetModelInfo info;
  info.name = std::string(model_id);
  info.path = model_folder;
  // Rounds up by the remainder, not by adding to total_bytes first, which could overflow: 1048576
  // bytes give 1, 1048577 give 2, and 0 gives 0.
  info.size_mb = static_cast<std::uint32_t>(total_bytes / kMiB + (total_bytes % kMiB != 0 ? 1 : 0));
  info.quantization = QuantizationType::Int8;
  info.speed = std::string(model_speed_label(model_id));
  info.status = std::move(status);
  info.description = std::string(model_description(model_id));
  return info;
}

}  // namespace velmora::parakeet_engine

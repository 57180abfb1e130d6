#include "audio/saving/recovery_parts.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "audio/ffmpeg/aac_salvage.h"
#include "audio/ffmpeg/aac_silence.h"
#include "audio/saving/checkpoint_rebuild.h"
#include "core/log.h"

namespace velmora::audio {
namespace {

constexpr const char* kRecoveryPartsTarget = "app_lib::audio::incremental_saver";

// Builds the parts; holds the silence frame once it is needed.
class PartBuilder {
 public:
  PartBuilder(const RecoveryRecord& lengths, const std::filesystem::path& work_folder, std::uint64_t last_slot)
      : lengths_(lengths), work_folder_(work_folder), last_slot_(last_slot) {}

  // The packets of checkpoint `slot` when nothing of it tells its length.
  std::size_t nominal_packets(std::uint64_t slot) const {
    const double frames = static_cast<double>(lengths_.checkpoint_samples) / kFrameSize;
    return static_cast<std::size_t>(std::max(1.0, std::round(frames))) + (slot == 0 ? 1 : 0);
  }

  // Silence in the place of the checkpoints `from` ... `to` - 1, none of which is there.
  std::expected<void, std::string> fill_gap(std::uint64_t from, std::uint64_t to, RecoveryParts& out) {
    std::size_t packets = 0;
    for (auto slot = from; slot < to; ++slot) packets += nominal_packets(slot);
    VL_WARN(kRecoveryPartsTarget, "Checkpoints {} to {} are missing; silence keeps their place", from, to - 1);
    return rebuild(from, std::nullopt, packets, out);
  }

  // A checkpoint in the place of the damaged `file` of `slot`; what it holds when it is a
  // regular file.
  std::expected<void, std::string> replace(std::uint64_t slot, const std::filesystem::path& file, bool regular,
                                           RecoveryParts& out) {
    return rebuild(slot, regular ? std::optional(file) : std::nullopt, std::nullopt, out);
  }

 private:
  // A checkpoint starting at `slot` of `packet_count` packets (none: as long as `damaged`
  // was).
  std::expected<void, std::string> rebuild(std::uint64_t slot, const std::optional<std::filesystem::path>& damaged,
                                           std::optional<std::size_t> packet_count, RecoveryParts& out) {
    if (!silence_) {
      auto made = ffmpeg::aac_silence(lengths_.sample_rate);
      if (!made) return std::unexpected(made.error());
      silence_ = std::move(*made);
    }
    ffmpeg::SalvagedAac salvaged;
    if (damaged) salvaged = ffmpeg::salvage_aac_packets(*damaged);
    const std::size_t packets = packet_count ? *packet_count : damaged_length(slot, damaged, salvaged);
    if (packets == 0) return {};  // the last one held nothing: it ends the recording where the one before did
    const auto target = work_folder_ / checkpoint_file_name(static_cast<std::uint32_t>(slot));
    auto silent = write_rebuilt_checkpoint(salvaged, packets, slot == 0, *silence_, target);
    if (!silent) return std::unexpected(fmt::format("Failed to rebuild checkpoint {}: {}", slot, silent.error()));
    auto length = ffmpeg::read_media_length(target);
    if (!length) return std::unexpected(fmt::format("Failed to rebuild checkpoint {}: {}", slot, length.error()));
    const auto kept = static_cast<std::size_t>(std::count(
        salvaged.decodes.begin(), salvaged.decodes.begin() + std::min(packets, salvaged.decodes.size()), true));
    VL_WARN(kRecoveryPartsTarget, "Checkpoint {} is rebuilt: {:.2f}s, of which {:.2f}s are silence", slot,
            length->seconds, *silent);
    out.parts.push_back({target, *length});
    out.silent_seconds += *silent;
    if (kept > (slot == 0 ? 1u : 0u)) ++out.with_audio;
    return {};
  }

  // The packets of the damaged checkpoint `slot`: what its index lists, else the
  // checkpoint length, and for the last one (shorter than the others) no more than its
  // size holds at the encoder's bit rate (0 for an empty file).
  std::size_t damaged_length(std::uint64_t slot, const std::optional<std::filesystem::path>& damaged,
                             const ffmpeg::SalvagedAac& salvaged) const {
    const std::size_t nominal = nominal_packets(slot);
    if (salvaged.indexed_packets > 0) return std::min(salvaged.indexed_packets, 2 * nominal);
    if (!damaged || slot != last_slot_) return nominal;
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(*damaged, ec);
    const double seconds = ec ? 0.0 : static_cast<double>(bytes) * 8.0 / static_cast<double>(silence_->format.bit_rate);
    const auto frames = static_cast<std::size_t>(std::round(seconds * lengths_.sample_rate / kFrameSize));
    if (frames == 0) return 0;
    return std::min(frames + (slot == 0 ? 1 : 0), nominal);
  }

  static constexpr int kFrameSize = 1024;  // samples an AAC-LC packet plays
  const RecoveryRecord& lengths_;
  const std::filesystem::path& work_folder_;
  std::uint64_t last_slot_;
  std::optional<ffmpeg::AacSilence> silence_;
};

}  // namespace

std::optional<std::uint64_t> checkpoint_slot(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  constexpr std::string_view prefix = "audio_chunk_", suffix = ".mp4";
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return std::nullopt;
  }
  const std::string_view digits(name.data() + prefix.size(), name.size() - prefix.size() - suffix.size());
  std::uint64_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
    if (number > kMaxCheckpointNumber) return std::nullopt;
  }
  return number;
}

std::expected<RecoveryParts, std::string> recovery_parts(const std::vector<std::filesystem::path>& ordered,
                                                         const RecoveryRecord& lengths,
                                                         const std::filesystem::path& work_folder) {
  std::uint64_t last_slot = 0;
  for (const auto& file : ordered) last_slot = std::max(last_slot, checkpoint_slot(file).value_or(0));
  PartBuilder builder(lengths, work_folder, last_slot);
  RecoveryParts out;
  std::uint64_t next = 0;  // the first place not given yet
  for (const auto& file : ordered) {
    const auto slot = checkpoint_slot(file);
    if (slot && *slot > next) {
      if (auto built = builder.fill_gap(next, *slot, out); !built) return std::unexpected(built.error());
      next = *slot;
    }
    const bool placed = slot && *slot == next;
    if (placed) ++next;
    // A link (to a file elsewhere), a folder or a pipe was not written by a recording.
    std::error_code ec;
    const bool regular = std::filesystem::symlink_status(file, ec).type() == std::filesystem::file_type::regular;
    std::expected<ffmpeg::MediaLength, std::string> length = std::unexpected(std::string("not a regular file"));
    if (regular) length = ffmpeg::read_media_length(file);
    if (length) {
      out.parts.push_back({file, *length});
      ++out.with_audio;
      continue;
    }
    ++out.left_out;
    if (regular) {
      VL_WARN(kRecoveryPartsTarget, "Checkpoint cannot be read and is kept: {}: {}", file.string(), length.error());
    } else {
      VL_WARN(kRecoveryPartsTarget, "Checkpoint is not a regular file and is left out: {}", file.string());
    }
    // The last one's place ends the recording: only what it held needs room.
    if (!placed || (!regular && *slot == last_slot)) continue;
    if (auto built = builder.replace(*slot, file, regular, out); !built) return std::unexpected(built.error());
  }
  return out;
}

}  // namespace velmora::audio

/*
 * Puts three commands on a command table, which look for a meeting folder's audio checkpoints,
 * delete them, or join them into audio. The short overload hands the process's FFmpeg finder to
 * the long one.
 */
#include "audio/saving/checkpoint_commands.h"

#include <cstdint>
#include <string>

#include "audio/saving/checkpoint_recovery.h"

namespace velmora::audio {

void register_checkpoint_commands(commands::CommandTable& table) {
  register_checkpoint_commands(table, ffmpeg::process_ffmpeg_finder());
}

void register_checkpoint_commands(commands::CommandTable& table, ffmpeg::FfmpegFinder finder) {
  using namespace commands;
  table.task(
      "has_audio_checkpoints",
      [](const std::string& folder) { return has_audio_checkpoints(folder); }, arg<std::string>("meetingFolder"));
  table.task(
      "cleanup_checkpoints",
      [](const std::string& folder) { return cleanup_checkpoints(folder); }, arg<std::string>("meetingFolder"));
  table.task(
      "recover_audio_from_checkpoints",
      [finder](const std::string& folder, std::uint32_t sample_rate) -> std::expected<core::Json, std::string> {
        // Only an error becomes an error of the command: a recovery that ends as "failed" or
        // "none" is still an answer and goes back as JSON.
        auto result = recover_audio_from_checkpoints(folder, sample_rate, finder);
        if (!result) return std::unexpected(result.error());
        return to_json(*result);
      },
      arg<std::string>("meetingFolder"), arg<std::uint32_t>("sampleRate"));
}

}  // namespace velmora::audio

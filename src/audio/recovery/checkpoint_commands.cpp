#include "audio/recovery/checkpoint_commands.h"

#include <cstdint>
#include <optional>
#include <string>

#include "audio/recovery/checkpoint_recovery.h"
#include "audio/saving/checkpoint_fallback.h"
#include "core/log.h"
#include "core/recordings_folder.h"
#include "database/app_state.h"
#include "database/repositories/meetings_repository.h"

namespace velmora::audio {
namespace {

constexpr const char* kCheckpointCommandsTarget = "app_lib::audio::incremental_saver";

// The meeting folder a command acts on, through the one door into meeting folders:
// none when nothing is there (the commands then look at the data folder's checkpoints
// only, which is what their own code does for a missing folder). A link, or a folder
// outside the recordings folder, is refused before anything is read, written or removed.
std::expected<std::optional<core::HeldFolder>, std::string> door(const std::string& folder,
                                                                 const core::AppHandle& app) {
  auto opened = core::open_meeting_folder(folder, core::default_recordings_folder(app.paths));
  if (opened) return std::optional<core::HeldFolder>(std::move(*opened));
  if (opened.error().kind == core::HeldFolder::Refusal::Kind::Missing) return std::optional<core::HeldFolder>();
  const std::string text = core::meeting_folder_refusal_text(folder, opened.error());
  VL_WARN(kCheckpointCommandsTarget, "Refused the checkpoints of {}: {}", folder, text);
  return std::unexpected(text);
}

}  // namespace

StoredMeetingCheck stored_meeting_check(const core::AppHandle& app) {
  auto state = app.state.get<database::AppState>();
  if (!state) return {};
  return [state](const std::filesystem::path& folder) {
    auto stored = database::MeetingsRepository::has_meeting_in_folder(state->pool(), folder.string());
    return !stored || *stored;
  };
}

void register_checkpoint_commands(commands::CommandTable& table) {
  register_checkpoint_commands(table, ffmpeg::process_ffmpeg_finder());
}

void register_checkpoint_commands(commands::CommandTable& table, ffmpeg::FfmpegFinder finder) {
  using namespace commands;
  // Checkpoints that a meeting folder refused at an exit wait in the data folder.
  auto elsewhere = [](const core::AppHandle& app) {
    return app.paths.data_dir.empty() ? std::filesystem::path() : fallback_checkpoints_root(app.paths.data_dir);
  };
  // A finished audio file is offered only for a folder that no stored meeting has yet.
  table.task(
      "has_audio_checkpoints",
      [elsewhere](const std::string& folder, core::AppHandle& app) -> std::expected<bool, std::string> {
        auto held = door(folder, app);
        if (!held) return std::unexpected(held.error());
        return has_audio_checkpoints(folder, elsewhere(app), stored_meeting_check(app));
      },
      arg<std::string>("meetingFolder"), app_handle());
  table.task(
      "cleanup_checkpoints",
      [elsewhere](const std::string& folder, core::AppHandle& app) -> std::expected<void, std::string> {
        auto held = door(folder, app);
        if (!held) return std::unexpected(held.error());
        return cleanup_checkpoints(folder, elsewhere(app), *held ? &**held : nullptr);
      },
      arg<std::string>("meetingFolder"), app_handle());
  table.task(
      "recover_audio_from_checkpoints",
      [finder, elsewhere](const std::string& folder, std::uint32_t sample_rate,
                          core::AppHandle& app) -> std::expected<core::Json, std::string> {
        auto held = door(folder, app);
        if (!held) return std::unexpected(held.error());
        auto result =
            recover_audio_from_checkpoints(folder, sample_rate, finder, elsewhere(app), *held ? &**held : nullptr);
        if (!result) return std::unexpected(result.error());
        return to_json(*result);
      },
      arg<std::string>("meetingFolder"), arg<std::uint32_t>("sampleRate"), app_handle());
}

}  // namespace velmora::audio

/*
 * Puts two commands into the command table, both ending in the same file probe. One is given a
 * path, the other first asks a file dialog for it. Failures travel back as error strings, and a
 * dialog closed without a choice is a success that holds no file.
 */
#include "audio/import/audio_file_commands.h"

#include <exception>

#include "core/log.h"

namespace velmora::audio {
namespace {

constexpr const char* kAudioFileCommandsTarget = "app_lib::audio::import";

}  // namespace

platform::FileFilter audio_file_filter() {
  // Filled from the table that the probe checks against, so the dialog offers just the extensions
  // that the probe accepts.
  platform::FileFilter filter{"Audio Files", {}};
  for (std::string_view extension : kSupportedAudioExtensions) filter.extensions.emplace_back(extension);
  return filter;
}

std::expected<AudioFileInfo, std::string> validate_audio_file_command(const std::string& path,
                                                                      const DecodeOptions& decode) {
  VL_INFO(kAudioFileCommandsTarget, "Validating audio file: {}", path);
  return probe_audio_file(path, decode);
}

std::expected<std::optional<AudioFileInfo>, std::string> select_and_validate_audio_command(
    platform::FileDialog& dialog, const DecodeOptions& decode) {
  VL_INFO(kAudioFileCommandsTarget, "Opening file dialog for audio import");
  std::optional<std::filesystem::path> chosen;
  // Commands already run as blocking work, so the dialog waits right here.
  try {
    // An empty result means cancelled, while a thrown exception becomes an error string below.
    chosen = dialog.pick_file({audio_file_filter()});
  } catch (const std::exception& e) {
    return std::unexpected(std::string("File dialog task failed: ") + e.what());
  }
  if (!chosen) {
    VL_INFO(kAudioFileCommandsTarget, "User cancelled file selection");
    return std::optional<AudioFileInfo>();
  }
  const std::string path = chosen->string();
  VL_INFO(kAudioFileCommandsTarget, "User selected: {}", path);
  // The choice gets the full probe, extension included, so nothing depends on the dialog having
  // applied its filter.
  auto info = probe_audio_file(path, decode);
  if (!info) {
    VL_ERROR(kAudioFileCommandsTarget, "Validation failed: {}", info.error());
    return std::unexpected(info.error());
  }
  return std::optional<AudioFileInfo>(std::move(*info));
}

void register_audio_file_commands(commands::CommandTable& table, AudioFileCommandPlatform platform) {
  using namespace commands;
  // Replaced before the lambda below copies the pointer, because that handler dereferences it
  // without a null check.
  if (!platform.file_dialog) platform.file_dialog = platform::headless_file_dialog();
  table.task(
      "validate_audio_file_command", [](const std::string& path) { return validate_audio_file_command(path); },
      arg<std::string>("path"));
  // The lambda's own shared_ptr keeps the dialog alive after `platform` ends with this function.
  table.task("select_and_validate_audio_command",
             [dialog = platform.file_dialog] { return select_and_validate_audio_command(*dialog); });
}

}  // namespace velmora::audio

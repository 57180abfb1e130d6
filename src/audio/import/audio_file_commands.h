// The commands that let the user pick an audio file to import and show what it is:
// `validate_audio_file_command` {path} -> AudioFileInfo, and
// `select_and_validate_audio_command` {} -> null (dialog cancelled) or AudioFileInfo.
// Both run as tasks (the dialog and the probe block) and answer a probe failure as its
// error text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <expected>

#include "audio/import/audio_file_probe.h"
#include "commands/table.h"
#include "platform/dialogs/file_dialog.h"

namespace velmora::audio {

// The desktop facility the selection command uses (null: `headless_file_dialog`).
struct AudioFileCommandPlatform {
  std::shared_ptr<platform::FileDialog> file_dialog;
};

// The dialog's one filter: "Audio Files" with the supported extensions in table order.
platform::FileFilter audio_file_filter();

// The handlers (`decode` chooses how the probe's fallback finds ffmpeg).
std::expected<AudioFileInfo, std::string> validate_audio_file_command(const std::string& path,
                                                                      const DecodeOptions& decode = {});
std::expected<std::optional<AudioFileInfo>, std::string> select_and_validate_audio_command(
    platform::FileDialog& dialog, const DecodeOptions& decode = {});

void register_audio_file_commands(commands::CommandTable& table, AudioFileCommandPlatform platform = {});

}  // namespace velmora::audio

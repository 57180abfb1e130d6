// Finding the audio file of a meeting folder (recorded, imported or joined from
// checkpoints).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace velmora::audio {

// The first of "audio.mp4", "audio.m4a", "audio.wav", "audio.mp3", "audio.flac",
// "audio.ogg", "recording.mp4", "audio.mkv", "audio.webm", "audio.wma" that is a regular
// file in `meeting_folder`; otherwise the first entry of the folder listing (in the file
// system's order) whose lower-cased extension is mp4, m4a, wav, mp3, flac, ogg, aac,
// mkv, webm or wma and that is a regular file (a folder that cannot be listed has none).
// A link is passed over, whatever it points to: the program never makes one there.
// Fails with "No audio file found in: {folder}". Blocking file-system work.
std::expected<std::filesystem::path, std::string> find_meeting_audio_file(const std::filesystem::path& meeting_folder);

}  // namespace velmora::audio

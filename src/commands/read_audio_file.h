// Reading an audio file for playback in a page, confined to the program's folders.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/request.h"
#include "core/paths.h"

namespace velmora::commands {

// The folders under which `read_audio_file` reads, in order: the default recordings
// folder (music folder, else documents folder, else ".", joined with
// "Velmora Recordings"; not created here), then the application data folder when known.
std::vector<std::filesystem::path> audio_file_roots(const core::AppPaths& paths);

// True when `path`'s extension names an audio or video container the program reads
// (mp4, m4a, wav, mp3, flac, ogg, opus, webm, aac, mkv; any letter case).
bool has_audio_file_extension(const std::filesystem::path& path);

// The whole file at `file_path` as raw bytes (a bytes answer: the page gets a
// `Uint8Array`), when its canonical path
// lies (whole components) under one of the canonical roots and has an audio file
// extension (`has_audio_file_extension`; anything else is refused like a path outside
// the roots). Fails with
// "Cannot resolve path: {}", "Access denied: path is outside the allowed directories" or
// "Failed to read audio file: {}" ("... is not a regular file" at once for a folder, a
// pipe, a socket or a device, none of which is waited on). Blocks on the disk: the
// command runs as a task, never on the thread that delivers commands.
std::expected<Bytes, std::string> read_audio_file(const core::AppPaths& paths, const std::string& file_path);

}  // namespace velmora::commands

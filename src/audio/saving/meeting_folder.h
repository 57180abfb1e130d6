// Naming and creating a meeting's folder. The one place where meeting folder names are
// made (recordings and imports).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::audio {

inline constexpr const char* kCheckpointsDirName = ".checkpoints";

// The meeting name made safe for a folder name: each of " * / : < > ? \ | and each
// control character (U+0000–U+001F, U+007F–U+009F) becomes '_', then white space is
// removed from both ends. Invalid UTF-8 bytes become '_'.
std::string sanitize_meeting_name(std::string_view name);

// "<sanitised name>_<UTC time as %Y-%m-%d_%H-%M>", the name cut at a character boundary
// so that the folder name, with room for a "_N" suffix, stays within 255 bytes.
std::string meeting_folder_name(std::string_view meeting_name, std::chrono::system_clock::time_point created);

// Creates a new meeting folder inside `base_folder` (creating it, private to the user,
// and its missing parents, when they are not there) and, when `create_checkpoints`, its
// ".checkpoints" subfolder, both private to the user (mode 0700; the parents of
// `base_folder` get the usual mode, and a `base_folder` already there keeps its own). The folder is created
// exclusively: when the name is taken, "_2", "_3",
// ... are appended until a free name is found (bounded), so two meetings never share a folder. Result: the folder's
// path, or the operating system's error text.
std::expected<std::filesystem::path, std::string> create_meeting_folder(const std::filesystem::path& base_folder,
                                                                        std::string_view meeting_name,
                                                                        bool create_checkpoints);
// The same with the creation time given.
std::expected<std::filesystem::path, std::string> create_meeting_folder(const std::filesystem::path& base_folder,
                                                                        std::string_view meeting_name,
                                                                        bool create_checkpoints,
                                                                        std::chrono::system_clock::time_point now);

}  // namespace velmora::audio

// The names of a recording's checkpoint files, as the saver writes them and as the
// finalisation and the recovery read them back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::audio {

// "audio_chunk_" + the number zero-padded to at least three digits + ".mp4".
std::string checkpoint_file_name(std::uint32_t number);

// The number of "audio_chunk_<digits>.mp4"; none for any other name (a number too large
// to count is none too, and never a checkpoint of a recording).
std::optional<std::uint64_t> checkpoint_slot(const std::filesystem::path& file);

// A checkpoint, for recovery: an entry whose extension is exactly ".mp4".
bool is_checkpoint_file(const std::filesystem::path& path);

// Join order: "audio_chunk_<digits>.mp4" entries by number (ties by path), then every
// other entry in path order.
std::vector<std::filesystem::path> order_checkpoints(std::vector<std::filesystem::path> files);

}  // namespace velmora::audio

// Joining checkpoint files into one audio file with ffmpeg's concat demuxer, without
// re-encoding. Shared by the finalisation of a recording and the recovery command.
#pragma once

#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "core/process.h"


namespace velmora::audio {

inline constexpr const char* kConcatListName = "concat_list.txt";

// One line of the list: "file '<path>'\n" with every ' written as '\''. A path holding
// a carriage return or a line feed cannot be listed and is refused.
std::expected<std::string, std::string> concat_list_line(const std::filesystem::path& path);

// The joiner's ten arguments (without the program name).
std::vector<std::string> concat_arguments(const std::filesystem::path& list, const std::filesystem::path& output);

// Runs the joiner over `list` into `output` (replacing it) with standard input from
// /dev/null and waits for it. Fails only when it cannot run; the exit status and the
// collected output are in the result.
std::expected<core::ProcessOutput, core::ProcessError> run_concat(const std::filesystem::path& program,
                                                                      const std::filesystem::path& list,
                                                                      const std::filesystem::path& output,
                                                                      std::stop_token stop = {});

}  // namespace velmora::audio

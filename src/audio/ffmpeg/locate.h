// Finding the `ffmpeg` program.
//
// The search looks beside the running program first, then through the folders of the
// PATH value. A candidate counts only when it is an executable regular file (after
// following links). The working folder is never searched, and neither are empty or
// relative PATH entries, which would stand for it. Nothing is downloaded: when no
// candidate is found the search logs how to install the Debian package and ends with
// "none".
//
// `find_ffmpeg` runs the search once per process and keeps the result (a "none" too).
// Code that runs ffmpeg takes an `FfmpegFinder` so that tests can point it elsewhere
// without touching the process-wide value.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::audio::ffmpeg {

inline constexpr const char* kFfmpegProgramName = "ffmpeg";

// Where the search looks.
struct FfmpegSearch {
  std::optional<std::filesystem::path> executable_dir;  // none: not known
  std::string path_env;                                 // the PATH value
};

// The running program's folder and the process's PATH.
FfmpegSearch process_ffmpeg_search();

// True when `path` is a regular file (links followed) that this process may execute.
bool is_executable_file(const std::filesystem::path& path);

// The first file named `program` that is executable in the absolute folders of
// `path_env`, in order.
std::optional<std::filesystem::path> search_program_in_path(std::string_view program, std::string_view path_env);

// The first "ffmpeg" that is an executable file in the absolute folders of `path_env`, in order.
std::optional<std::filesystem::path> search_ffmpeg_in_path(std::string_view path_env);
// The same over this process's PATH.
std::optional<std::filesystem::path> search_ffmpeg_in_path();

// The full search over `where`. Never fails; "none" is its only bad outcome. Blocking
// (it may run the found program once with "-version").
std::optional<std::filesystem::path> locate_ffmpeg(const FfmpegSearch& where);

// The process-wide result of `locate_ffmpeg(process_ffmpeg_search())`, computed on the
// first call; concurrent first calls wait for one search. Safe from any thread.
std::optional<std::filesystem::path> find_ffmpeg();

// What callers use to find the program; the default is `find_ffmpeg`.
using FfmpegFinder = std::function<std::optional<std::filesystem::path>()>;
FfmpegFinder process_ffmpeg_finder();
// A finder that always answers `path` (none: "not found").
FfmpegFinder fixed_finder(std::optional<std::filesystem::path> path);

}  // namespace velmora::audio::ffmpeg

/*
 * Finds an ffmpeg program from two inputs, the running program's folder and a PATH value, and
 * offers the answer as a callable. The search takes both inputs as a plain value, so it can run
 * without the process's environment; one function fills that value from the process, and another
 * caches the outcome of a single search. When the first pass finds nothing, a trial run with
 * "-version" decides whether a second, wider pass is made that also looks into subfolders.
 */
#include "audio/ffmpeg/locate.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "core/log.h"
#include "core/executable.h"
#include "core/process.h"

namespace velmora::audio::ffmpeg {
namespace {

constexpr const char* kLocateTarget = "app_lib::audio::ffmpeg";

// Why the program cannot fetch ffmpeg itself here.
constexpr const char* kNoDownloadReason =
    "automatic download of ffmpeg is not available on Linux; install the Debian package \"ffmpeg\" "
    "(apt-get install ffmpeg)";

std::string quoted(const std::filesystem::path& p) { return "\"" + p.string() + "\""; }

// The "installed" check: the program beside the executable when that file exists, else
// the first "ffmpeg" through PATH, run with "-version" and its output discarded.
bool installed_check(const FfmpegSearch& where) {
  std::optional<std::filesystem::path> preferred;
  if (where.executable_dir) {
    auto bundled = *where.executable_dir / kFfmpegProgramName;
    std::error_code ec;
    // Mere existence is enough here, so a file that cannot be executed is picked as well and PATH
    // is then not consulted; the run below decides.
    if (std::filesystem::exists(bundled, ec)) preferred = bundled;
  }
  if (!preferred) preferred = search_ffmpeg_in_path(where.path_env);
  if (!preferred) return false;
  core::ProcessRequest request;
  request.program = *preferred;
  request.args = {"-version"};
  request.capture_output = false;
  auto result = core::run_process(request);
  return result && result->status.success();
}

}  // namespace

FfmpegSearch process_ffmpeg_search() {
  FfmpegSearch where;
  auto dir = core::executable_dir();
  // An empty folder must become "none": joined with the program's name it would give a relative
  // path, which means the working folder.
  if (!dir.empty()) where.executable_dir = dir;
  if (const char* path = std::getenv("PATH")) where.path_env = path;
  return where;
}

bool is_executable_file(const std::filesystem::path& path) {
  std::error_code ec;
  // The type is checked first because execute permission on a folder only means that it may be
  // entered, so a folder named like the program would pass the second test.
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> search_program_in_path(std::string_view program, std::string_view path_env) {
  std::size_t start = 0;
  // For "/usr/bin:/bin" (13 characters) the entries are [0, 8) and [9, 13); `start` then becomes
  // 14 and the loop ends. An empty value gives one empty entry, which is refused below.
  while (start <= path_env.size()) {
    std::size_t end = path_env.find(':', start);
    if (end == std::string_view::npos) end = path_env.size();
    std::filesystem::path folder(std::string(path_env.substr(start, end - start)));
    // An empty or relative entry names the working folder (or a folder under it).
    if (folder.is_absolute()) {
      // `program` must be a bare name, since joining an absolute path would discard the folder.
      auto candidate = folder / program;
      if (is_executable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> search_ffmpeg_in_path(std::string_view path_env) {
  return search_program_in_path(kFfmpegProgramName, path_env);
}

std::optional<std::filesystem::path> search_ffmpeg_in_path() {
  const char* path = std::getenv("PATH");
  return search_ffmpeg_in_path(path ? path : "");
}

std::optional<std::filesystem::path> locate_ffmpeg(const FfmpegSearch& where) {
  VL_DEBUG(kLocateTarget, "Starting search for ffmpeg executable");

  if (where.executable_dir) {
    auto bundled = *where.executable_dir / kFfmpegProgramName;
    if (is_executable_file(bundled)) {
      VL_DEBUG(kLocateTarget, "Found bundled ffmpeg: {}", quoted(bundled));
      return bundled;
    }
  }

  if (auto found = search_ffmpeg_in_path(where.path_env)) {
    VL_DEBUG(kLocateTarget, "Found ffmpeg in PATH: {}", quoted(*found));
    return found;
  }
  VL_DEBUG(kLocateTarget, "ffmpeg not found in PATH");

  if (where.executable_dir) VL_DEBUG(kLocateTarget, "Executable folder: {}", quoted(*where.executable_dir));

  VL_DEBUG(kLocateTarget, "ffmpeg not found. installing...");
  // The check answers only yes or no, so after a yes the path still has to be looked up again
  // below.
  if (!installed_check(where)) {
    VL_DEBUG(kLocateTarget, "ffmpeg not found. installing...");
    VL_ERROR(kLocateTarget, "failed to install ffmpeg: {}", kNoDownloadReason);
    return std::nullopt;
  }
  VL_DEBUG(kLocateTarget, "ffmpeg is already installed");

  if (auto found = search_ffmpeg_in_path(where.path_env)) {
    VL_DEBUG(kLocateTarget, "found ffmpeg after installation: {}", quoted(*found));
    return found;
  }
  if (!where.executable_dir) {
    VL_ERROR(kLocateTarget, "failed to resolve sidecar dir for ffmpeg: {}", "the program's folder is not known");
    return std::nullopt;
  }
  const auto& dir = *where.executable_dir;
  if (auto direct = dir / kFfmpegProgramName; is_executable_file(direct)) {
    VL_DEBUG(kLocateTarget, "found ffmpeg in directory: {}", quoted(direct));
    return direct;
  }
  VL_DEBUG(kLocateTarget, "Searching for nested ffmpeg in {}", quoted(dir));
  std::error_code ec;
  // If the folder cannot be opened, the error code is set and the walk is skipped.
  std::filesystem::directory_iterator it(dir, ec);
  if (!ec) {
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code type_ec;
      // A separate error code keeps one unreadable entry from ending the walk; it is just passed
      // over. Entries come in no particular order, so with several matching subfolders the first
      // one met wins, though within each "bin" goes before the subfolder itself.
      if (!it->is_directory(type_ec)) continue;
      if (auto nested = it->path() / "bin" / kFfmpegProgramName; is_executable_file(nested)) {
        VL_DEBUG(kLocateTarget, "found ffmpeg in nested bin: {}", quoted(nested));
        return nested;
      }
      if (auto nested = it->path() / kFfmpegProgramName; is_executable_file(nested)) {
        VL_DEBUG(kLocateTarget, "found ffmpeg in nested root: {}", quoted(nested));
        return nested;
      }
    }
  }
  VL_ERROR(kLocateTarget, "ffmpeg not found even after installation");
  return std::nullopt;
}

std::optional<std::filesystem::path> find_ffmpeg() {
  static std::once_flag once;
  static std::optional<std::filesystem::path> FFMPEG_PATH;
  // The outcome is never refreshed, so an ffmpeg installed after a failed search is seen only once
  // the process restarts.
  std::call_once(once, [] { FFMPEG_PATH = locate_ffmpeg(process_ffmpeg_search()); });
  return FFMPEG_PATH;
}

FfmpegFinder process_ffmpeg_finder() {
  // The search is put off until the finder is first called; making a finder costs nothing.
  return [] { return find_ffmpeg(); };
}

FfmpegFinder fixed_finder(std::optional<std::filesystem::path> path) {
  return [path = std::move(path)] { return path; };
}

}  // namespace velmora::audio::ffmpeg

/*
 * Chooses the default place for recordings and turns a refused meeting folder into a message. The
 * choice falls through a fixed order of candidates, each tested before use. A refusal from
 * open_meeting_folder goes to meeting_folder_refusal_text along with the folder that was asked
 * for.
 */
#include "core/recordings_folder.h"

#include <system_error>

#include <fmt/format.h>

namespace velmora::core {
namespace {

bool usable(const std::filesystem::path& folder, const std::filesystem::path& home) {
  if (folder.empty() || !folder.is_absolute()) return false;
  // Compares normalised text, so /home/./a equals /home/a; links are not resolved. An empty home
  // skips the comparison.
  return home.empty() || folder.lexically_normal() != home.lexically_normal();
}

}  // namespace

std::filesystem::path default_recordings_folder(const AppPaths& paths) {
  if (usable(paths.music_dir, paths.home)) return paths.music_dir / kRecordingsFolderName;
  if (usable(paths.documents_dir, paths.home)) return paths.documents_dir / kRecordingsFolderName;
  // Not tested with usable(), which would reject home for being equal to itself.
  if (!paths.home.empty() && paths.home.is_absolute()) return paths.home / kRecordingsFolderName;
  std::error_code ec;
  // The error_code overload reports failure without throwing, so /tmp can step in.
  auto temp = std::filesystem::temp_directory_path(ec);
  return (ec ? std::filesystem::path("/tmp") : temp) / kRecordingsFolderName;
}

std::expected<HeldFolder, HeldFolder::Refusal> open_meeting_folder(const std::filesystem::path& folder,
                                                                   const std::filesystem::path& recordings_folder) {
  return HeldFolder::open_inside(folder, recordings_folder);
}

std::string meeting_folder_refusal_text(const std::filesystem::path& folder, const HeldFolder::Refusal& refusal) {
  using Kind = HeldFolder::Refusal::Kind;
  switch (refusal.kind) {
    case Kind::Outside:
      return fmt::format("The folder {} is not in the recordings folder {}", folder.string(), refusal.root.string());
    case Kind::Link:
    case Kind::NotFolder:
      // The refusal's message continues the sentence here, whereas the final return sets it after
      // a colon.
      return fmt::format("The folder {} {}", folder.string(), refusal.message());
    case Kind::Missing:
    case Kind::Failed:
      break;
  }
  return fmt::format("The folder {}: {}", folder.string(), refusal.message());
}

}  // namespace velmora::core

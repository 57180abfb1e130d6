/*
 * Turns a meeting name into a folder name and makes that folder on disk. The name is sanitised,
 * cut to leave room for a time stamp and a numeric suffix, and then tried with mkdir until a free
 * variant is found. Sanitising comes before the cut because replacing characters can change the
 * byte length.
 */
#include "audio/saving/meeting_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/time_format.h"
#include "core/unicode.h"

namespace velmora::audio {
namespace {

constexpr const char* kMeetingFolderTarget = "app_lib::audio::audio_processing";
constexpr std::size_t kMaxNameBytes = 255;  // one path component on Linux file systems
// Also sets how many bytes meeting_folder_name keeps free for the suffix, so the two stay in step
// when this changes.
constexpr int kMaxSuffix = 1000;            // "_2" ... "_1000"
// A meeting is the user's own: its folder (and the checkpoints' folder) only they may enter.
constexpr mode_t kMeetingFolderMode = 0700;

bool is_replaced(char32_t cp) {
  switch (cp) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return cp <= 31 || (cp >= 127 && cp <= 159);
  }
}

}  // namespace

std::string sanitize_meeting_name(std::string_view name) {
  // Pieces are kept with their code points so that trimming can look at them.
  std::string out;
  struct Piece {
    std::size_t begin, end;
    bool white;
  };
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t start = i;
    auto cp = core::decode_code_point(name, i);
    std::size_t begin = out.size();
    if (!cp || is_replaced(*cp)) {
      out.push_back('_');
      // A replaced character counts as not white, so trimming keeps it: a leading tab becomes '_'
      // and stays.
      pieces.push_back({begin, out.size(), false});
      continue;
    }
    out.append(name.substr(start, i - start));
    pieces.push_back({begin, out.size(), core::is_unicode_white_space(*cp)});
  }
  // Trimming moves over whole pieces, so a multi-byte space is never split. For " a/b " the output
  // is " a_b ", first ends at 1 and last at 4, and "a_b" is returned.
  std::size_t first = 0, last = pieces.size();
  while (first < last && pieces[first].white) ++first;
  while (last > first && pieces[last - 1].white) --last;
  // An empty or all-white name ends here, before pieces[last - 1] could be read out of range; the
  // folder name is then the stamp alone.
  if (first == last) return {};
  return out.substr(pieces[first].begin, pieces[last - 1].end - pieces[first].begin);
}

std::string meeting_folder_name(std::string_view meeting_name, std::chrono::system_clock::time_point created) {
  std::string stamp = "_" + core::format_utc(created, "%Y-%m-%d_%H-%M");
  // With a four-digit year the stamp takes 17 bytes and "_1000" takes 5, which leaves 255 - 17 - 5
  // = 233 bytes for the name.
  std::size_t room = kMaxNameBytes - stamp.size() - fmt::formatted_size("_{}", kMaxSuffix);
  std::string safe = sanitize_meeting_name(meeting_name);
  return std::string(core::cut_at_code_point_boundary(safe, room)) + stamp;
}

std::expected<std::filesystem::path, std::string> create_meeting_folder(const std::filesystem::path& base_folder,
                                                                        std::string_view meeting_name,
                                                                        bool create_checkpoints) {
  return create_meeting_folder(base_folder, meeting_name, create_checkpoints, std::chrono::system_clock::now());
}

std::expected<std::filesystem::path, std::string> create_meeting_folder(const std::filesystem::path& base_folder,
                                                                        std::string_view meeting_name,
                                                                        bool create_checkpoints,
                                                                        std::chrono::system_clock::time_point now) {
  // The recordings folder, when made here, is private like the meetings in it (their
  // names tell titles and dates); one that is there already keeps its mode.
  if (auto made = core::create_private_folder(base_folder); !made) return std::unexpected(made.error());

  const std::string name = meeting_folder_name(meeting_name, now);
  std::optional<std::filesystem::path> folder;
  // mkdir is itself the test for a free name, so no other process can take it between a check and
  // the creation. The stamp only goes down to the minute, so equal names within one minute collide
  // here and go on to "_2". Errors other than EEXIST end the search at once, as another suffix
  // would not help.
  for (int attempt = 1; attempt <= kMaxSuffix && !folder; ++attempt) {
    auto candidate = base_folder / (attempt == 1 ? name : fmt::format("{}_{}", name, attempt));
    if (::mkdir(candidate.c_str(), kMeetingFolderMode) == 0) {
      folder = candidate;
    } else if (errno != EEXIST) {
      return std::unexpected(core::os_error_text(errno));
    }
  }
  if (!folder) return std::unexpected(core::os_error_text(EEXIST));

  if (create_checkpoints) {
    auto checkpoints = *folder / kCheckpointsDirName;
    if (::mkdir(checkpoints.c_str(), kMeetingFolderMode) != 0 && errno != EEXIST) {
      return std::unexpected(core::os_error_text(errno));
    }
    VL_INFO(kMeetingFolderTarget, "Created meeting folder with checkpoints: {}", folder->string());
  } else {
    VL_INFO(kMeetingFolderTarget, "Created meeting folder without checkpoints: {}", folder->string());
  }
  return *folder;
}

}  // namespace velmora::audio

/*
 * Turns a meeting's title into a usable folder name and makes a new directory of that name. The
 * title is decoded as UTF-8, unfit characters are replaced, white space is trimmed at both ends,
 * the rest is cut to a byte length and the creation time is appended. The cut comes before the
 * stamp and leaves room for a number, so neither is lost on a long title. A taken name leads to
 * the next number, and mkdir itself decides what is taken, so two callers cannot be given the same
 * new folder.
 */
#include "audio/meeting_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "audio/ffmpeg/process.h"
#include "core/log.h"
#include "core/time_format.h"

namespace velmora::audio {
namespace {

constexpr const char* kTarget = "app_lib::audio::audio_processing";
constexpr std::size_t kMaxNameBytes = 255;  // one path component on Linux file systems
constexpr int kMaxSuffix = 1000;            // "_2" ... "_1000"

struct Decoded {
  char32_t cp;
  std::size_t len;  // 0: invalid byte
};

// Decodes the character that starts at `i`, which must be inside `s`. A stray continuation byte, a
// sequence cut short, an overlong form, a surrogate or a value above 0x10FFFF gives length 0, and
// the caller then steps over one byte.
Decoded decode(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {c, 1};
  std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return {0, 0};
  // Keeps the lead byte's payload bits. For C3 A9 the mask is 0x7F >> 2 = 0x1F, which leaves 3;
  // the loop then makes (3 << 6) | 0x29 = 0xE9.
  char32_t cp = c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (b & 0x3F);
  }
  // The smallest code point that needs each length. C0 AF would come out as 0x2F, a slash spelt in
  // two bytes; it is below 0x80 and so refused.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, len};
}

// Unicode White_Space.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Linux itself forbids only the slash and NUL in a name; the other punctuation here is what
// Windows file systems refuse.
bool is_replaced(char32_t cp) {
  switch (cp) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return cp <= 31 || (cp >= 127 && cp <= 159);
  }
}

// The longest prefix of valid UTF-8 `s` that has at most `max_bytes` bytes.
std::string_view cut_at_char_boundary(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // `s[end]` is the first byte left out; while it is a continuation byte the cut lies inside a
  // character. "aé" (61 C3 A9) cut to 2 bytes steps back to 1 and gives "a".
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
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
    auto d = decode(name, i);
    std::size_t begin = out.size();
    // Control characters are replaced before trimming, so a tab or newline at the edge becomes "_"
    // and stays: " a:b" followed by a tab gives "a_b_".
    if (d.len == 0 || is_replaced(d.cp)) {
      out.push_back('_');
      i += d.len == 0 ? 1 : d.len;
      pieces.push_back({begin, out.size(), false});
      continue;
    }
    out.append(name.substr(i, d.len));
    i += d.len;
    pieces.push_back({begin, out.size(), is_white_space(d.cp)});
  }
  std::size_t first = 0, last = pieces.size();
  while (first < last && pieces[first].white) ++first;
  while (last > first && pieces[last - 1].white) --last;
  // An empty or all-blank title gives an empty string; the folder name is then the stamp alone.
  if (first == last) return {};
  return out.substr(pieces[first].begin, pieces[last - 1].end - pieces[first].begin);
}

std::string meeting_folder_name(std::string_view meeting_name, std::chrono::system_clock::time_point created) {
  std::string stamp = "_" + core::format_utc(created, "%Y-%m-%d_%H-%M");
  // With a four-digit year the stamp has 17 bytes and "_1000" has 5, which leaves 255 - 17 - 5 =
  // 233 for the title.
  std::size_t room = kMaxNameBytes - stamp.size() - fmt::formatted_size("_{}", kMaxSuffix);
  std::string safe = sanitize_meeting_name(meeting_name);
  // The cut relies on valid UTF-8, which the sanitizing guarantees. The stamp also keeps a title
  // of ".." from naming the parent folder.
  return std::string(cut_at_char_boundary(safe, room)) + stamp;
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
  std::error_code ec;
  std::filesystem::create_directories(base_folder, ec);
  if (ec) return std::unexpected(ffmpeg::os_error_text(ec.value()));

  const std::string name = meeting_folder_name(meeting_name, now);
  std::optional<std::filesystem::path> folder;
  // Meetings of the same title made within one minute meet here: the first gets the plain name,
  // the next "_2", up to "_1000". Only a taken name moves on to the next number; any other error
  // ends the search at once.
  for (int attempt = 1; attempt <= kMaxSuffix && !folder; ++attempt) {
    auto candidate = base_folder / (attempt == 1 ? name : fmt::format("{}_{}", name, attempt));
    if (::mkdir(candidate.c_str(), 0755) == 0) {
      folder = candidate;
    } else if (errno != EEXIST) {
      return std::unexpected(ffmpeg::os_error_text(errno));
    }
  }
  if (!folder) return std::unexpected(ffmpeg::os_error_text(EEXIST));

  if (create_checkpoints) {
    auto checkpoints = *folder / kCheckpointsDirName;
    if (::mkdir(checkpoints.c_str(), 0755) != 0 && errno != EEXIST) {
      return std::unexpected(ffmpeg::os_error_text(errno));
    }
    VL_INFO(kTarget, "Created meeting folder with checkpoints: {}", folder->string());
  } else {
    VL_INFO(kTarget, "Created meeting folder without checkpoints: {}", folder->string());
  }
  return *folder;
}

}  // namespace velmora::audio

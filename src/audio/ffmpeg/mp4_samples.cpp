#include "audio/ffmpeg/mp4_samples.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

#include "core/file_io.h"

namespace velmora::audio::ffmpeg {
namespace {

constexpr std::size_t kMaxBoxes = 4096;  // boxes in one container: far more than a file of ours has

struct Box {
  std::string type;
  std::uint64_t body = 0;  // where its content starts
  std::uint64_t end = 0;
};

std::unexpected<std::string> damaged() { return std::unexpected(std::string("damaged sample table")); }

std::uint32_t be32(std::string_view bytes, std::size_t at) {
  return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
}
std::uint64_t be64(std::string_view bytes, std::size_t at) {
  return (std::uint64_t(be32(bytes, at)) << 32) | be32(bytes, at + 4);
}

// `n` bytes of `fd` at `at`. Error: the operating system's text, or a damaged table
// when the file ends first.
std::expected<std::string, std::string> read_at(int fd, std::uint64_t at, std::size_t n) {
  std::string bytes(n, '\0');
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, bytes.data() + done, n - done, static_cast<off_t>(at + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(core::os_error_text(errno));
    if (got == 0) return damaged();
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

// The boxes directly inside [from, to); one that reaches past `to` ends there.
std::expected<std::vector<Box>, std::string> boxes_in(int fd, std::uint64_t from, std::uint64_t to) {
  std::vector<Box> boxes;
  while (from + 8 <= to) {
    if (boxes.size() >= kMaxBoxes) return damaged();
    auto header = read_at(fd, from, 8);
    if (!header) return std::unexpected(header.error());
    std::uint64_t size = be32(*header, 0);
    std::uint64_t header_size = 8;
    if (size == 1) {
      auto large = read_at(fd, from + 8, 8);
      if (!large) return std::unexpected(large.error());
      size = be64(*large, 0);
      header_size = 16;
    } else if (size == 0) {
      size = to - from;
    }
    if (size < header_size) return damaged();
    // A file cut short ends inside its last box: that one ends where the file does.
    const std::uint64_t end = size > to - from ? to : from + size;
    boxes.push_back({header->substr(4, 4), from + header_size, end});
    from = end;
  }
  return boxes;
}

std::optional<Box> find(const std::vector<Box>& boxes, std::string_view type) {
  for (const auto& box : boxes) {
    if (box.type == type) return box;
  }
  return std::nullopt;
}

// The content of `box` (a sample table's, at most a few megabytes for files of ours);
// `limit` bounds what is read of it.
std::expected<std::string, std::string> content(int fd, const Box& box, std::uint64_t limit) {
  return read_at(fd, box.body, static_cast<std::size_t>(std::min(box.end - box.body, limit)));
}

// The sample table ("stbl") of the first track that has one.
std::expected<std::vector<Box>, std::string> sample_table(int fd, std::uint64_t file_size) {
  auto top = boxes_in(fd, 0, file_size);
  if (!top) return top;
  auto moov = find(*top, "moov");
  if (!moov) return std::unexpected(std::string("no sample table"));
  auto tracks = boxes_in(fd, moov->body, moov->end);
  if (!tracks) return tracks;
  for (const auto& trak : *tracks) {
    if (trak.type != "trak") continue;
    std::optional<Box> at = trak;
    for (const char* inner : {"mdia", "minf", "stbl"}) {
      auto children = boxes_in(fd, at->body, at->end);
      if (!children) return children;
      at = find(*children, inner);
      if (!at) break;
    }
    if (at) return boxes_in(fd, at->body, at->end);
  }
  return std::unexpected(std::string("no sample table"));
}

}  // namespace

std::expected<std::vector<Mp4Sample>, std::string> mp4_samples(int fd, std::size_t max_samples) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(core::os_error_text(errno));
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  auto table = sample_table(fd, file_size);
  if (!table) return std::unexpected(table.error());
  auto stsz = find(*table, "stsz");
  auto stsc = find(*table, "stsc");
  auto stco = find(*table, "stco");
  auto co64 = find(*table, "co64");
  if (!stsz || !stsc || (!stco && !co64)) return std::unexpected(std::string("no sample table"));

  // Sizes: a fixed one, or one a sample.
  auto sizes = content(fd, *stsz, 12 + 4 * static_cast<std::uint64_t>(max_samples));
  if (!sizes) return std::unexpected(sizes.error());
  if (sizes->size() < 12) return damaged();
  const std::uint32_t fixed = be32(*sizes, 4);
  const std::size_t count = std::min<std::size_t>(be32(*sizes, 8), max_samples);
  if (fixed == 0 && sizes->size() < 12 + 4 * count) return damaged();
  auto size_of = [&](std::size_t i) { return fixed != 0 ? fixed : be32(*sizes, 12 + 4 * i); };

  // Chunk offsets: no more chunks than samples matter.
  const bool wide = !stco;
  const std::uint64_t width = wide ? 8 : 4;
  auto offsets = content(fd, wide ? *co64 : *stco, 8 + width * count);
  if (!offsets) return std::unexpected(offsets.error());
  if (offsets->size() < 8) return damaged();
  const std::size_t chunks = std::min<std::size_t>(be32(*offsets, 4), (offsets->size() - 8) / width);

  // Samples a chunk, by runs of chunks.
  auto runs = content(fd, *stsc, 8 + 12 * static_cast<std::uint64_t>(chunks));
  if (!runs) return std::unexpected(runs.error());
  if (runs->size() < 8) return damaged();
  const std::size_t run_count = std::min<std::size_t>(be32(*runs, 4), (runs->size() - 8) / 12);

  std::vector<Mp4Sample> samples;
  samples.reserve(count);
  std::size_t run = 0;
  for (std::size_t chunk = 1; chunk <= chunks && samples.size() < count; ++chunk) {
    while (run + 1 < run_count && be32(*runs, 8 + 12 * (run + 1)) <= chunk) ++run;
    if (run_count == 0 || be32(*runs, 8 + 12 * run) > chunk) return damaged();
    const std::uint32_t in_chunk = be32(*runs, 8 + 12 * run + 4);
    std::uint64_t offset = wide ? be64(*offsets, 8 + 8 * (chunk - 1)) : be32(*offsets, 8 + 4 * (chunk - 1));
    for (std::uint32_t k = 0; k < in_chunk && samples.size() < count; ++k) {
      const std::uint32_t size = size_of(samples.size());
      samples.push_back({offset, size});
      offset += size;
    }
  }
  return samples;
}

}  // namespace velmora::audio::ffmpeg

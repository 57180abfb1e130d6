#include "audio/ffmpeg/concat.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>

#include <fmt/format.h>

#include "audio/ffmpeg/error_lines.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/private_folder.h"
#include "core/unicode.h"

namespace velmora::audio {
namespace {

constexpr const char* kConcatTarget = "app_lib::audio::incremental_saver";

JoinFailure unchecked(std::string text) { return {JoinFailure::Kind::Unchecked, std::move(text)}; }

// Syncs the checked output, renames it over `output` (whatever is there, a link too, is
// replaced, never written through) and syncs the folder.
std::expected<void, JoinFailure> publish(const std::filesystem::path& temporary, const std::filesystem::path& output) {
  auto failed = [](std::string cause) {
    return std::unexpected(JoinFailure{JoinFailure::Kind::Publish, "Failed to save joined audio: " + cause});
  };
  // A meeting's audio is private to the user, whatever mode ffmpeg made the file with.
  if (::chmod(temporary.c_str(), core::kPrivateFileMode) != 0) return failed(core::os_error_text(errno));
  if (auto synced = core::sync_path(temporary); !synced) return failed(synced.error());
  std::error_code ec;
  std::filesystem::rename(temporary, output, ec);
  if (ec) return failed(core::os_error_text(ec.value()));
  auto folder = output.parent_path().empty() ? std::filesystem::path(".") : output.parent_path();
  if (auto synced = core::sync_path(folder); !synced) return failed(synced.error());
  return {};
}

}  // namespace

std::expected<std::string, std::string> concat_list_line(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (text.find_first_of("\r\n") != std::string::npos) {
    return std::unexpected("Cannot list a checkpoint whose path holds a line break: " + text);
  }
  std::string line = "file '";
  for (char c : text) {
    if (c == '\'') line += "'\\''";
    else line += c;
  }
  // The part is read as MP4 and nothing else (the joiner has no option for its parts'
  // format, but takes this one for each).
  line += "'\noption format_whitelist mov\n";
  return line;
}

std::vector<std::string> concat_arguments(const std::filesystem::path& list, const std::filesystem::path& output,
                                          std::uint32_t sample_rate) {
  // Files only, read by no demuxer but the list's and MP4's.
  const std::vector<std::string> reading = {"-protocol_whitelist", "file", "-format_whitelist", "concat,mov"};
  std::vector<std::string> args = {"-xerror", "-copyts"};
  args.insert(args.end(), reading.begin(), reading.end());
  args.insert(args.end(), {"-f", "concat", "-safe", "0", "-i", list.string(), "-c", "copy", "-bsf:a",
                           "setts=ts=max(DTS\\,PREV_OUTDTS+1)", "-movie_timescale", std::to_string(sample_rate), "-f",
                           "mp4", "-y", output.string()});
  return args;
}

std::expected<double, JoinFailure> join_audio_files(const JoinRequest& request) {
  ffmpeg::MediaLength expected;
  const bool measured = request.lengths.size() == request.parts.size();
  for (std::size_t i = 0; i < request.parts.size(); ++i) {
    std::expected<ffmpeg::MediaLength, std::string> length;
    if (measured) {
      length = request.lengths[i];
    } else {
      if (request.stop.stop_requested()) return std::unexpected(JoinFailure{JoinFailure::Kind::CannotRun, "Join cancelled"});
      length = ffmpeg::read_media_length(request.parts[i]);
    }
    if (!length) {
      return std::unexpected(unchecked("Checkpoint cannot be read: " + request.parts[i].string() + ": " + length.error()));
    }
    if (expected.sample_rate == 0) expected.sample_rate = length->sample_rate;
    expected.seconds += length->seconds;
    expected.audio_packets += length->audio_packets;
  }

  // ffmpeg writes its output by name: in a folder of this process's own, so that no
  // one else who can write into the meeting folder can put a link in that name's place.
  const std::filesystem::path output_folder =
      request.output.parent_path().empty() ? std::filesystem::path(".") : request.output.parent_path();
  const std::string output_name = request.output.filename().string();
  auto private_folder = core::PrivateFolder::create(output_folder, "." + output_name + ".", ".tmp");
  if (!private_folder) {
    return std::unexpected(JoinFailure{JoinFailure::Kind::Publish, "Failed to save joined audio: " + private_folder.error()});
  }
  const std::filesystem::path temporary = *private_folder / output_name;
  auto discard = [&] {
    std::error_code ec;
    std::filesystem::remove(temporary, ec);
  };
  core::ProcessRequest run_request;
  run_request.program = request.ffmpeg;
  run_request.args = concat_arguments(request.list, temporary, expected.sample_rate);
  run_request.stop = request.stop;
  auto run = core::run_process(run_request);
  if (!run) {
    discard();
    return std::unexpected(JoinFailure{JoinFailure::Kind::CannotRun, run.error().message});
  }
  if (!run->status.success()) {
    discard();
    // The user is told the cause; the log keeps ffmpeg's whole report.
    const std::string output = core::lossy_utf8(run->err);
    VL_ERROR(kConcatTarget, "FFmpeg join failed ({}): {}", run->status.describe(), output);
    return std::unexpected(JoinFailure{JoinFailure::Kind::Failed, ffmpeg::ffmpeg_error_lines(output)});
  }

  auto joined = ffmpeg::read_media_length(temporary);
  if (!joined) {
    discard();
    return std::unexpected(unchecked("Joined audio cannot be read: " + joined.error()));
  }
  double tolerance = kJoinToleranceSeconds + kJoinTolerancePerPartSeconds * static_cast<double>(request.parts.size());
  if (std::abs(joined->seconds - expected.seconds) > tolerance) {
    discard();
    return std::unexpected(unchecked(fmt::format("Joined audio is {:.2f} s long but the checkpoints hold {:.2f} s",
                                                 joined->seconds, expected.seconds)));
  }
  // A part the joiner read only in part still advances the timeline by its full length,
  // so a hole shows only in the number of packets. The indexes count exactly the packets
  // that are played (those past the end of a part's edit list are not in its index).
  if (joined->audio_packets != expected.audio_packets) {
    discard();
    return std::unexpected(unchecked(fmt::format("Joined audio holds {} audio packets but the checkpoints hold {}",
                                                 joined->audio_packets, expected.audio_packets)));
  }
  if (auto published = publish(temporary, request.output); !published) {
    discard();
    return std::unexpected(published.error());
  }
  return joined->seconds;
}

}  // namespace velmora::audio

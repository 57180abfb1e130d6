#include "audio/ffmpeg/concat.h"

#include <cmath>

#include <fmt/format.h>

#include "audio/ffmpeg/probe.h"
#include "core/file_io.h"
#include "core/unicode.h"

namespace velmora::audio {
namespace {

JoinFailure unchecked(std::string text) { return {JoinFailure::Kind::Unchecked, std::move(text)}; }

// Syncs the checked output, renames it over `output` and syncs the folder.
std::expected<void, JoinFailure> publish(const std::filesystem::path& temporary, const std::filesystem::path& output) {
  auto failed = [](std::string cause) {
    return std::unexpected(JoinFailure{JoinFailure::Kind::Publish, "Failed to save joined audio: " + cause});
  };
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
  line += "'\n";
  return line;
}

std::vector<std::string> concat_arguments(const std::filesystem::path& list, const std::filesystem::path& output) {
  return {"-xerror", "-f",    "concat", "-safe",                                  "0",  "-i", list.string(),
          "-c",      "copy",  "-bsf:a", "setts=ts=max(DTS\\,PREV_OUTDTS+1)", "-f", "mp4", "-y",
          output.string()};
}

std::expected<double, JoinFailure> join_audio_files(const JoinRequest& request) {
  auto ffprobe = ffmpeg::find_ffprobe(request.ffmpeg);
  if (!ffprobe) return std::unexpected(unchecked("FFprobe not found: the joined audio cannot be checked"));

  ffmpeg::MediaLength expected;
  for (const auto& part : request.parts) {
    auto length = ffmpeg::probe_media_length(*ffprobe, part, request.stop);
    if (!length) return std::unexpected(unchecked("Checkpoint cannot be read: " + part.string() + ": " + length.error()));
    expected.seconds += length->seconds;
    expected.audio_packets += length->audio_packets;
  }

  auto temporary = core::atomic_temporary_path(request.output);
  auto discard = [&] {
    std::error_code ec;
    std::filesystem::remove(temporary, ec);
  };
  core::ProcessRequest run_request;
  run_request.program = request.ffmpeg;
  run_request.args = concat_arguments(request.list, temporary);
  run_request.stop = request.stop;
  auto run = core::run_process(run_request);
  if (!run) {
    discard();
    return std::unexpected(JoinFailure{JoinFailure::Kind::CannotRun, run.error().message});
  }
  if (!run->status.success()) {
    discard();
    return std::unexpected(JoinFailure{JoinFailure::Kind::Failed, core::lossy_utf8(run->err)});
  }

  auto joined = ffmpeg::probe_media_length(*ffprobe, temporary, request.stop);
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
  // so a hole shows only in the number of packets. A part's index may count one packet
  // more than it delivers (a last packet that its edit list leaves out entirely).
  auto slack = static_cast<std::uint64_t>(request.parts.size());
  if (joined->audio_packets > expected.audio_packets || joined->audio_packets + slack < expected.audio_packets) {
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

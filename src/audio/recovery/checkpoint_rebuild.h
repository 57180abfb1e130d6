// A checkpoint put back together for the recovery, in the place of one that is damaged
// or missing, so that the audio after it keeps its time: every packet of it that can
// still be read and decoded stays where it was, and silence stands in every other place.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "audio/ffmpeg/aac_salvage.h"
#include "audio/ffmpeg/aac_silence.h"

namespace velmora::audio {

// Writes at `target` (which must not exist yet; see `ffmpeg::write_aac_mp4`) a checkpoint
// of `packet_count` packets (at least one) of the stream of `silence.format`: packet i is
// the i-th of `salvaged.packets` when there is one and it decodes, silence otherwise.
// `starts_stream`: the recording's first checkpoint, whose first packet is the stream's
// priming (skipped in playback). Result: the seconds of it that play silence in the place
// of audio, or write_aac_mp4's error. Blocking.
std::expected<double, std::string> write_rebuilt_checkpoint(const ffmpeg::SalvagedAac& salvaged,
                                                            std::size_t packet_count, bool starts_stream,
                                                            const ffmpeg::AacSilence& silence,
                                                            const std::filesystem::path& target);

}  // namespace velmora::audio

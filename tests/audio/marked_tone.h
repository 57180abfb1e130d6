// Tones with markers for the recordings played through the virtual devices, the players
// of the two tones on a test's PulseAudio server, and where the markers are found again
// in the decoded audio. Every frequency is a multiple of 100 Hz,
// so over a window of 10 ms (480 samples at 48 kHz) each one is measured exactly apart
// from the others: a recording of two tones at once tells each tone's level by itself.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "audio/pulse_test_support.h"
#include "audio/saving/saver_test_support.h"
#include "support/subprocess.h"

namespace velmora::testing {

inline constexpr std::size_t kMarkedToneRate = 48'000;
inline constexpr std::size_t kLevelWindow = 480;  // 10 ms

// Writes `seconds` of a tone of `freq` Hz at `amplitude` (48 kHz mono WAV) to `path`
// with `ffmpeg`; the first 20 ms of every half second are a tone of `marker_freq`
// instead, or silence when it is 0. True when the file was written.
inline bool write_marked_tone(const std::filesystem::path& ffmpeg, const std::filesystem::path& path, double seconds,
                              int freq, int marker_freq, double amplitude) {
  const std::string marker = marker_freq == 0 ? "0" : fmt::format("sin(2*PI*{}*t)", marker_freq);
  const std::string source = fmt::format("aevalsrc='{}*if(lt(mod(t,0.5),0.02),{},sin(2*PI*{}*t))':s=48000:d={}",
                                         amplitude, marker, freq, seconds);
  auto r = run_process({ffmpeg.string(), "-v", "error", "-f", "lavfi", "-i", source, "-ac", "1", path.string()});
  return r.exit_status == 0 && std::filesystem::exists(path);
}

// The two tones of a recording, playing from construction to destruction on `pulse`:
// the voice (1 kHz with 1.5 kHz markers) into the microphone's feed, the others (500 Hz
// with 2 kHz markers) into the speakers, `seconds` long.
class MarkedTonePlayers {
 public:
  MarkedTonePlayers(const PrivatePulse& pulse, double seconds)
      : voice_(written(pulse, "voice.wav", seconds, 1000, 1500, 0.4)),
        others_(written(pulse, "others.wav", seconds, 500, 2000, 0.25)),
        feed_(voice_, "mic_feed", pulse.env()),
        speakers_(others_, "virtual_speakers", pulse.env()) {}
  bool started() const { return written_ && feed_.started() && speakers_.started(); }

 private:
  std::filesystem::path written(const PrivatePulse& pulse, const char* name, double seconds, int freq, int marker,
                                double amplitude) {
    auto path = pulse.dir() / name;
    written_ = written_ && write_marked_tone(real_ffmpeg(), path, seconds, freq, marker, amplitude);
    return path;
  }

  bool written_ = true;
  std::filesystem::path voice_;
  std::filesystem::path others_;
  SpeechPlayer feed_;
  SpeechPlayer speakers_;
};

// The amplitude of the tone of `freq` Hz (a multiple of 100) in the 10 ms from `from`.
inline double tone_level(const std::vector<float>& samples, std::size_t from, int freq) {
  const double w = 2 * std::numbers::pi * freq / static_cast<double>(kMarkedToneRate);
  double re = 0, im = 0;
  for (std::size_t n = 0; n < kLevelWindow && from + n < samples.size(); ++n) {
    re += samples[from + n] * std::cos(w * static_cast<double>(n));
    im += samples[from + n] * std::sin(w * static_cast<double>(n));
  }
  return 2.0 / static_cast<double>(kLevelWindow) * std::sqrt(re * re + im * im);
}

// The centres, in seconds, of the markers within [from_s, to_s): stretches of at most
// `longest_s` in which the tone of `freq` is above `threshold` (`marker_is_tone`) or
// below it (a marker of silence), measured every millisecond.
inline std::vector<double> marker_centres(const std::vector<float>& samples, int freq, double threshold,
                                          bool marker_is_tone, double from_s, double to_s, double longest_s = 0.04) {
  const std::size_t hop = kMarkedToneRate / 1000;
  const auto first = static_cast<std::size_t>(std::max(0.0, from_s) * kMarkedToneRate);
  const auto end = std::min(samples.size(), static_cast<std::size_t>(to_s * kMarkedToneRate));
  // Runs of marked windows; a run that starts within 10 ms of the last one's end is the
  // same marker (the level wavers about the threshold at a marker's edges).
  struct Run {
    std::size_t first, last;  // window starts
  };
  std::vector<Run> runs;
  for (std::size_t at = first; at + kLevelWindow <= end; at += hop) {
    if ((tone_level(samples, at, freq) > threshold) != marker_is_tone) continue;
    if (!runs.empty() && at <= runs.back().last + kLevelWindow) {
      runs.back().last = at;
    } else {
      runs.push_back({at, at});
    }
  }
  std::vector<double> centres;
  for (const Run& r : runs) {
    const bool whole = r.first > first && r.last + hop + kLevelWindow <= end;  // not cut by the range
    if (!whole || static_cast<double>(r.last - r.first) / kMarkedToneRate > longest_s) continue;
    centres.push_back((static_cast<double>(r.first + r.last) / 2 + kLevelWindow / 2.0) / kMarkedToneRate);
  }
  return centres;
}

// Where the others' sound (the 500 Hz tone, or the 2 kHz marker in its place) first
// plays in `samples`, to 5 ms; their end when it never does.
inline double first_sound_of_others(const std::vector<float>& samples) {
  const double end = static_cast<double>(samples.size()) / kMarkedToneRate;
  for (double t = 0.0; t < end; t += 0.005) {
    const auto at = static_cast<std::size_t>(t * kMarkedToneRate);
    if (tone_level(samples, at, 500) + tone_level(samples, at, 2000) > 0.1) return t;
  }
  return end;
}

// A stream that begins in the middle of a marker holds only the end of it, whose centre
// is not the marker's: a first marker within 30 ms of the stream's first sound
// (`begins_s`) is left out of `markers` when it is not half a second (3 ms either way)
// before the next one.
inline std::vector<double> without_a_cut_first_marker(std::vector<double> markers, double begins_s) {
  if (markers.size() >= 2 && markers[0] < begins_s + 0.03 && std::abs(markers[1] - markers[0] - 0.5) > 0.003) {
    markers.erase(markers.begin());
  }
  return markers;
}

// The voice's markers (as `marker_centres` finds them) from the start of the recording
// up to `to_s`; the microphone's stream begins where the recording does.
inline std::vector<double> voice_markers(const std::vector<float>& samples, double to_s) {
  return without_a_cut_first_marker(marker_centres(samples, 1500, 0.05, true, 0.0, to_s), 0.0);
}

// The others' markers (as `marker_centres` finds them) up to `to_s`; their stream begins
// where their sound first plays.
inline std::vector<double> others_markers(const std::vector<float>& samples, double to_s) {
  return without_a_cut_first_marker(marker_centres(samples, 2000, 0.1, true, 0.0, to_s),
                                    first_sound_of_others(samples));
}

// Markers of one tone, `what` in the messages: one every half second (3 ms either way)
// from the first to the last, none missing.
inline void expect_half_second_markers(const std::vector<double>& markers, const char* what) {
  ASSERT_FALSE(markers.empty()) << what;
  EXPECT_EQ(markers.size(), static_cast<std::size_t>(std::llround((markers.back() - markers.front()) / 0.5)) + 1)
      << what;
  for (std::size_t k = 1; k < markers.size(); ++k) {
    EXPECT_NEAR(markers[k] - markers[k - 1], 0.5, 0.003) << what << " marker at " << markers[k] << " s";
  }
}

}  // namespace velmora::testing

// One line per figure, so that runs can be compared:
//   bench <name>: <value> <unit> | reference <what>: <value> <unit> | ratio <value/reference>
// and the few steps several benchmarks take to prepare their input.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velmora::bench {

void report(const std::string& name, double value, const std::string& unit, const std::string& reference_what,
            double reference_value, const std::string& reference_unit);

// Seconds of CPU time used by this process so far (user + system, every thread).
double process_cpu_seconds();

// Seconds of CPU time used so far by the child processes that have ended and been waited
// for (user + system).
double children_cpu_seconds();

// Restricts the calling thread (and the threads and programs it starts from now on) to
// the first two processors it may run on, as on a two-core machine. Call it before any
// other thread starts. False when there are fewer.
bool run_on_two_cpus();

// Wall-clock seconds that `fn` takes, best of `repeats`.
double best_wall_seconds(int repeats, const std::function<void()>& fn);

// Runs `program` with `args` and waits for it; when it cannot be started or fails, prints
// "<program name> failed: <its error output>" and ends this process with status 1.
void run_or_exit(const std::filesystem::path& program, std::vector<std::string> args);

// What a run of this program in a child process gave.
struct MeasuredRun {
  std::string out;                 // its standard output
  std::size_t peak_rss_bytes = 0;  // its peak resident set, as the system reports it
};

// Runs this program again with `args` (its standard error is this process's) and waits
// for it. The error says why it could not be started or what its exit status was.
std::expected<MeasuredRun, std::string> run_self_measured(const std::vector<std::string>& args);

// The samples of a 16-bit PCM WAV file with a plain 44-byte header, as floats in
// [-1, 1); empty when the file cannot be read.
std::vector<float> read_pcm16_wav(const std::filesystem::path& path);

// `count` mono samples at 48 kHz: a 440 Hz tone over a little white noise, the same in
// every run (something for the AAC encoder to code).
std::vector<float> tone_over_noise(std::size_t count);

// The ffmpeg arguments that make `seconds` of 48 kHz stereo audio: a 440 Hz tone on the
// left and a 660 Hz one on the right, each over a little pink noise (something for lossy
// encoders to code). The codec options and the output file follow them.
std::vector<std::string> two_tones_over_noise_args(int seconds);

// Three 30-s checkpoints cut by the saver from one stream of a 440 Hz tone, in
// `folder`/.checkpoints: the stream's first 30 s as 000, a piece of its middle as 001 and
// its last 30 s numbered `last` (the recording's other checkpoints are what a benchmark
// puts between). Ends this process with status 1 when one cannot be written.
void write_tone_checkpoints(const std::filesystem::path& folder, std::uint32_t last);

}  // namespace velmora::bench

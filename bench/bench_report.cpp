/*
 * Carries out the steps the benchmarks share: it times work, runs programs, makes test audio and
 * prints each figure with its reference. A benchmark usually prepares its input here, measures
 * with the clocks or a child process, and hands the result to the report. Failure is handled in
 * two ways: preparation steps and plain program runs end the process with status 1, while a
 * measured run of this same program returns its error. No state of its own is kept between calls,
 * but pinning to two processors lasts for whatever the calling thread does afterwards.
 */
#include "bench_report.h"

#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include "audio/saving/incremental_saver.h"
#include "core/executable.h"
#include "core/process.h"

extern char** environ;

namespace velmora::bench {

namespace {
// Six significant digits in plain decimal form (no exponent), trailing zeros dropped:
// 1989900, 656.348, 0.000123457.
std::string figure(double v) {
  if (!std::isfinite(v)) return std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf");
  // Zero has to leave here: its logarithm is minus infinity, which cannot be converted to an int.
  if (v == 0) return "0";
  // Digits before the decimal point, zero or negative for small values: 656.348 gives 3 and so 3
  // decimals; 0.000123457 gives -3 and so 9 decimals. From 100000 up no decimals are left and the
  // whole integer part is printed.
  int digits = static_cast<int>(std::floor(std::log10(std::fabs(v)))) + 1;
  int decimals = std::max(0, 6 - digits);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s = buf;
  // Only zeros after a decimal point may go: 5.00000 becomes 5, while 1989900 has no point and
  // keeps its zeros.
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}
}  // namespace

void report(const std::string& name, double value, const std::string& unit, const std::string& reference_what,
            double reference_value, const std::string& reference_unit) {
  // A reference of zero gives a ratio of 0 instead of a division by zero.
  double ratio = reference_value != 0 ? value / reference_value : 0;
  std::printf("bench %s: %s %s | reference %s: %s %s | ratio %.3f\n", name.c_str(), figure(value).c_str(),
              unit.c_str(), reference_what.c_str(), figure(reference_value).c_str(), reference_unit.c_str(), ratio);
  std::fflush(stdout);
}

double process_cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double children_cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

bool run_on_two_cpus() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  cpu_set_t two;
  CPU_ZERO(&two);
  int taken = 0;
  // Takes the lowest-numbered allowed processors: from 4, 5 and 6 it picks 4 and 5. With fewer
  // than two, the affinity is left as it was.
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  }
  return taken == 2 && sched_setaffinity(0, sizeof two, &two) == 0;
}

double best_wall_seconds(int repeats, const std::function<void()>& fn) {
  // With no repeats this starting value is what the caller gets.
  double best = std::numeric_limits<double>::max();
  for (int i = 0; i < repeats; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

void run_or_exit(const std::filesystem::path& program, std::vector<std::string> args) {
  core::ProcessRequest request;
  request.program = program;
  request.args = std::move(args);
  auto run = core::run_process(request);
  if (!run || !run->status.success()) {
    std::fprintf(stderr, "%s failed: %s\n", program.filename().c_str(),
                 run ? run->err.c_str() : run.error().message.c_str());
    std::exit(1);
  }
}

std::expected<MeasuredRun, std::string> run_self_measured(const std::vector<std::string>& args) {
  // The child's standard output goes to a pipe.
  int out[2];
  if (::pipe(out) != 0) return std::unexpected(std::string(std::strerror(errno)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string self = core::executable_path().string();
  // argv needs writable, null-terminated strings, so it points into these copies, which must not
  // change or go away before the spawn.
  std::vector<std::string> copies = args;
  std::vector<char*> argv{self.data()};
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno. The parent then closes its
  // write end, without which the read loop below would never see the end of the output.
  const int spawned = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return std::unexpected(std::string(std::strerror(spawned)));
  }
  MeasuredRun run;
  char buffer[4096];
  // The pipe is emptied before the wait: a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of this one child, where RUSAGE_CHILDREN would mix in earlier ones. On
  // Linux the peak can be that of a larger program the child itself ran and waited for.
  if (::wait4(pid, &status, 0, &usage) != pid) return std::unexpected(std::string(std::strerror(errno)));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected(core::exit_status_from_wait(status).describe());
  }
  run.peak_rss_bytes = static_cast<std::size_t>(usage.ru_maxrss) * 1024;  // ru_maxrss is in KiB
  return run;
}

std::vector<float> read_pcm16_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Also covers a file that could not be opened, which reads as no bytes. An odd last byte is
  // dropped: 49 bytes give two samples.
  if (bytes.size() <= 44) return {};
  std::vector<float> out((bytes.size() - 44) / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::int16_t v = 0;
    std::memcpy(&v, bytes.data() + 44 + 2 * i, 2);
    out[i] = static_cast<float>(v) / 32768.0f;
  }
  return out;
}

std::vector<std::string> two_tones_over_noise_args(int seconds) {
  const std::string duration = ":sample_rate=48000:duration=" + std::to_string(seconds);
  // Inputs 0 and 1 are the tones and input 2 the noise, which is mixed into both sides; amerge
  // then joins left and right, in that order, into one stereo stream.
  return {"-nostdin", "-v", "error",
          "-f", "lavfi", "-i", "sine=frequency=440" + duration,
          "-f", "lavfi", "-i", "sine=frequency=660" + duration,
          "-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.05" + duration,
          "-filter_complex", "[0:a][2:a]amix=inputs=2[l];[1:a][2:a]amix=inputs=2[r];[l][r]amerge=inputs=2[s]",
          "-map", "[s]"};
}

std::vector<float> tone_over_noise(std::size_t count) {
  std::vector<float> out(count);
  std::uint32_t noise = 12345;
  for (std::size_t i = 0; i < count; ++i) {
    noise = noise * 1664525u + 1013904223u;
    // The top 24 bits, the better mixed ones of this generator, scaled to [-0.025, 0.025). The
    // fixed seed makes every run alike.
    const double hiss = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.05;
    out[i] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / 48'000.0) + hiss);
  }
  return out;
}

void write_tone_checkpoints(const std::filesystem::path& folder, std::uint32_t last) {
  std::filesystem::create_directories(folder / ".checkpoints");
  // One saver for all three rounds, so that the pieces belong to one stream, which only the third
  // finishes.
  audio::IncrementalAudioSaver saver(folder);
  for (int i = 0; i < 3; ++i) {
    saver.buffer.resize(audio::kSamplesPerCheckpoint);
    // The phase restarts at each checkpoint without a jump, as 30 s of 440 Hz is exactly 13200
    // cycles.
    for (std::size_t n = 0; n < saver.buffer.size(); ++n) {
      saver.buffer[n] = 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(n) / 48'000.0));
    }
    auto end =
        i == 2 ? audio::IncrementalAudioSaver::StreamEnd::Finish : audio::IncrementalAudioSaver::StreamEnd::Continue;
    if (!saver.save_checkpoint({}, end)) std::exit(1);
  }
  const auto dir = folder / ".checkpoints";
  // `last` must be at least 2, since a rename onto 0 or 1 would replace that checkpoint. With 239,
  // the numbers 2 to 238 stay free for the caller to fill or leave as a gap.
  std::filesystem::rename(dir / audio::checkpoint_file_name(2), dir / audio::checkpoint_file_name(last));
}

}  // namespace velmora::bench

// Writing N records to the log file through our logger, next to plain buffered stdio
// writing the same lines. Counts what actually reached the file.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_report.h"
#include "core/log.h"
#include "core/time_format.h"

namespace fs = std::filesystem;
using namespace velmora;

// Times 100,000 records sent through the installed logger, then as many lines built by
// log::format_record and written with fwrite, each side in its own subdirectory of a per-process
// temporary directory. count_lines reads the logger's directory back, summing the lines of its
// entries, and that count, not the number of calls, goes into both figures reported for the
// logger. The logger has to be installed before the first VL_INFO and flushed before the lines are
// counted.
static std::size_t count_lines(const fs::path& dir) {
  std::size_t n = 0;
  for (auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) ++n;
  }
  return n;
}

int main() {
  constexpr int kRecords = 100'000;
  auto dir = fs::temp_directory_path() / ("velmora-bench-log-" + std::to_string(::getpid()));
  fs::create_directories(dir / "ours");
  fs::create_directories(dir / "stdio");

  log::LoggerOptions options;
  options.log_dir = dir / "ours";
  options.level = log::Level::Info;
  options.console = [](std::string_view) {};  // the file path alone is measured
  if (!log::install_logger(options)) return 1;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRecords; ++i) VL_INFO("app_lib::bench", "record number {} of the benchmark", i);
  // Part of the timed span, so the logger also pays for records it has not yet written.
  log::flush();
  double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::size_t written = count_lines(dir / "ours");

  t0 = std::chrono::steady_clock::now();
  std::FILE* f = std::fopen((dir / "stdio" / "plain.log").c_str(), "a");
  for (int i = 0; i < kRecords; ++i) {
    // Formatting and a fresh timestamp are charged to this side too.
    std::string line = log::format_record(std::chrono::system_clock::now(), log::Level::Info, "app_lib::bench",
                                          "record number " + std::to_string(i) + " of the benchmark", {});
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), f);
  }
  // fclose writes out what stdio still buffers, so it comes before the clock is read.
  std::fclose(f);
  double plain = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  bench::report("log_records_per_second", written / ours, "records/s", "buffered stdio", kRecords / plain,
                "records/s");
  bench::report("log_records_reaching_file", static_cast<double>(written), "records", "records written",
                kRecords, "records");
  fs::remove_all(dir);
  return 0;
}

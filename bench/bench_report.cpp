#include "bench_report.h"

#include <sys/resource.h>

#include <cstdio>
#include <limits>

namespace velmora::bench {

void report(const std::string& name, double value, const std::string& unit, const std::string& reference_what,
            double reference_value, const std::string& reference_unit) {
  double ratio = reference_value != 0 ? value / reference_value : 0;
  std::printf("bench %s: %.6g %s | reference %s: %.6g %s | ratio %.3f\n", name.c_str(), value, unit.c_str(),
              reference_what.c_str(), reference_value, reference_unit.c_str(), ratio);
  std::fflush(stdout);
}

double process_cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double best_wall_seconds(int repeats, const std::function<void()>& fn) {
  double best = std::numeric_limits<double>::max();
  for (int i = 0; i < repeats; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

}  // namespace velmora::bench

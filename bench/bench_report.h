// One line per figure, so that runs can be compared:
//   bench <name>: <value> <unit> | reference <what>: <value> <unit> | ratio <value/reference>
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace velmora::bench {

void report(const std::string& name, double value, const std::string& unit, const std::string& reference_what,
            double reference_value, const std::string& reference_unit);

// Seconds of CPU time used by this process so far (user + system).
double process_cpu_seconds();

// Wall-clock seconds that `fn` takes, best of `repeats`.
double best_wall_seconds(int repeats, const std::function<void()>& fn);

}  // namespace velmora::bench

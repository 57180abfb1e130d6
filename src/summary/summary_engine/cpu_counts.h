// Processor counts for the helper's start-up log record.
#pragma once

#include <cstddef>
#include <optional>

namespace velmora::summary_engine {

// Physical processor cores (distinct package and core ids in /sys's CPU topology);
// nothing when the system does not say.
std::optional<std::size_t> physical_core_count();

// Processors this process may run on at once (its CPU affinity); nothing when unknown.
std::optional<std::size_t> available_parallelism();

}  // namespace velmora::summary_engine

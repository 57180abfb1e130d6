// The log target of every record the engine writes.
#pragma once

namespace velmora::parakeet_engine {

inline constexpr const char* kEngineLogTarget = "app_lib::parakeet_engine::parakeet_engine";

}  // namespace velmora::parakeet_engine

// The log target of every record the engine writes.
#pragma once

namespace velmora::parakeet_engine {

inline constexpr const char* kEngineLogTarget = "app_lib::parakeet_engine::parakeet_engine";
// The log target of the speech-model commands.
inline constexpr const char* kCommandsLogTarget = "app_lib::parakeet_engine::commands";

}  // namespace velmora::parakeet_engine

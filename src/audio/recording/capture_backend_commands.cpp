/*
 * Answers every backend command from the one record that current_capture_backend returns, so the
 * list, the current id and the accepted choice agree.
 */
#include "audio/recording/capture_backend_commands.h"

#include <fmt/format.h>

#include "audio/capture/audio_streams.h"

namespace velmora::audio {

core::Json get_audio_backend_info() {
  const auto& backend = current_capture_backend();
  core::Json info = core::Json::object();
  info["id"] = backend.name;
  info["name"] = backend.display_name;
  info["description"] = backend.description;
  return core::Json::array({info});
}

std::vector<std::string> get_available_audio_backends() { return {current_capture_backend().name}; }

std::string get_current_audio_backend() { return current_capture_backend().name; }

std::expected<void, std::string> set_audio_backend(const std::string& backend) {
  // Choosing the backend already in use succeeds without doing anything; a name that differs only
  // in case is refused.
  if (backend == current_capture_backend().name) return {};
  return std::unexpected(fmt::format("Backend {} not available on this platform", backend));
}

}  // namespace velmora::audio

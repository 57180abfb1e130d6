// The capture-backend commands: this build has exactly one way of capturing system
// audio (`current_capture_backend()`); the commands report it, accept it when it is
// chosen and refuse every other name. Nothing is stored and nothing changes.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "core/json.h"

namespace velmora::audio {

// `get_audio_backend_info`: [{id, name, description}] of the one backend.
core::Json get_audio_backend_info();
// `get_available_audio_backends`: [id].
std::vector<std::string> get_available_audio_backends();
// `get_current_audio_backend`: the id ("pulseaudio").
std::string get_current_audio_backend();
// `set_audio_backend`: success for the id exactly, else "Backend {} not available on
// this platform" with `backend` as given.
std::expected<void, std::string> set_audio_backend(const std::string& backend);

}  // namespace velmora::audio

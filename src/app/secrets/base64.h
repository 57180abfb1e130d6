// Base64 with the standard alphabet ("+", "/") and "=" padding, no line breaks.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "platform/credentials/secret_bytes.h"

namespace velmora::secrets {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Strict decoding: the length must be a multiple of 4, padding is required and may only
// end the text, and the bits after the last encoded byte must be zero (so every byte
// string has exactly one accepted text). The error describes the first fault found.
std::expected<platform::SecretBytes, std::string> base64_decode(std::string_view text);

}  // namespace velmora::secrets

// Checking the Content-Range header of a 206 answer to a resumed model download.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "models/model_error.h"

namespace velmora::models {

// Accepts `header` (the raw Content-Range value; nothing when the answer had none) only
// when it reads "bytes FIRST-LAST/TOTAL" with FIRST equal to `resume_offset`, TOTAL
// equal to `size`, LAST equal to `size` - 1 and LAST not below FIRST. Each number is
// decimal digits with at most one leading "+". Every refusal is an integrity error:
// "resume response is missing Content-Range"; "failed to convert header to a str" (a
// byte outside visible ASCII other than tab); "resume Content-Range has an invalid unit";
// "resume Content-Range is malformed" (no "/"); "resume Content-Range bounds are
// malformed" (no "-"); "resume range start is invalid", "resume range end is invalid",
// "resume range total is invalid"; "resume Content-Range '{value}' does not match the
// manifest". Pure.
std::expected<void, ModelError> parse_resume_content_range(std::optional<std::string_view> header,
                                                           std::uint64_t resume_offset, std::uint64_t size);

// An unsigned 64-bit decimal number: digits only, at most one leading "+", not empty,
// no overflow. Nothing otherwise.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

}  // namespace velmora::models

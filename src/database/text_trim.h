// Trimming of Unicode white space (the White_Space property) at both ends of UTF-8 text.
#pragma once

#include <string_view>

namespace velmora::database {

std::string_view trim_unicode_whitespace(std::string_view text);
inline bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

}  // namespace velmora::database

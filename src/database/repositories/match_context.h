// The excerpt that a transcript search shows for one matching line.
#pragma once

#include <string>
#include <string_view>

namespace velmora::database {

// The part of `line` around the first occurrence of `query`, both lower-cased by full
// Unicode rules: from 100 bytes before the hit to 100 bytes after it (byte positions
// found in the lowered line, `query`'s own byte length as the hit's length), cut from
// `line` itself and widened to whole characters, with "..." in front when the hit starts
// past byte 100 and "..." behind when more than 100 bytes follow the hit. Without an
// occurrence (the database matched through a wildcard): the first 200 characters of
// `line`, without marks.
std::string match_context(std::string_view line, std::string_view query);

}  // namespace velmora::database

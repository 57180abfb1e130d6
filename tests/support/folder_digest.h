// What a folder holds, by name and checksum, for tests that a piece of work left a folder
// of the user's exactly as it was.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace velmora::testing {

// Every entry under `folder` (links not followed), by its path relative to `folder`: a
// file's SHA-256 in hexadecimal, "folder" for a folder, "link to <target>" for a link,
// "other" for anything else. Empty when `folder` cannot be read.
std::map<std::string, std::string> folder_digest(const std::filesystem::path& folder);

}  // namespace velmora::testing

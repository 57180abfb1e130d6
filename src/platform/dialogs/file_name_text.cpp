/*
 * Tests and renders paths from their native bytes, so the validity check and the shown text start
 * from the same unconverted name.
 */
#include <string>

#include "core/unicode.h"
#include "platform/dialogs/file_dialog.h"

namespace velmora::platform {

bool path_is_utf8(const std::filesystem::path& path) { return core::is_valid_utf8(path.native()); }

std::string shown_path(const std::filesystem::path& path) { return core::lossy_utf8(path.native()); }

std::string not_utf8_file_name_message(const std::filesystem::path& path) {
  return std::string(kNotUtf8FileNameMessage) + ": " + shown_path(path);
}

}  // namespace velmora::platform

/*
 * Gathers a file's type, length and modification time from one stat call.
 */
#include "models/file_facts.h"

#include <sys/stat.h>

#include <cerrno>

namespace velmora::models {

std::expected<FileFacts, std::error_code> query_file_facts(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  FileFacts facts;
  facts.is_regular = S_ISREG(st.st_mode);
  facts.length = static_cast<std::uint64_t>(st.st_size);
  // Both parts are joined in nanoseconds: 5 s and 250 ns become 5,000,000,250 ns.
  facts.modified = FileTime(std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  return facts;
}

}  // namespace velmora::models

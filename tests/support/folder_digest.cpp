/*
 * Walks a folder tree and turns each entry into a short text, so that two snapshots can be
 * compared as maps. Files are read whole and hashed with OpenSSL. The map is sorted by relative
 * path, so the order in which the system lists a folder does not matter.
 */
#include "support/folder_digest.h"

#include <openssl/evp.h>

#include <system_error>

#include "support/temp_dir.h"

namespace velmora::testing {
namespace {

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High four bits first: byte 0x3a becomes "3a".
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

}  // namespace

std::map<std::string, std::string> folder_digest(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().lexically_relative(folder).string();
    // Looks at the link itself; a status that followed it would report the target's type.
    const auto type = it->symlink_status(ec).type();
    if (type == fs::file_type::symlink) {
      entries[name] = "link to " + fs::read_symlink(it->path(), ec).string();
    } else if (type == fs::file_type::directory) {
      entries[name] = "folder";
    } else if (type == fs::file_type::regular) {
      entries[name] = sha256_hex(read_file(it->path()));
    } else {
      entries[name] = "other";
    }
  }
  return entries;
}

}  // namespace velmora::testing

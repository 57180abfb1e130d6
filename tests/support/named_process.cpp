/*
 * Helpers that give a system program a chosen name, make suffixes for such names and look a name
 * up in a process list.
 */
#include "support/named_process.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/random.h"

namespace velmora::testing {

namespace fs = std::filesystem;

fs::path sleep_named(const TempDir& dir, const std::string& name) {
  fs::path source = fs::exists("/usr/bin/sleep") ? fs::path("/usr/bin/sleep") : fs::path("/bin/sleep");
  auto target = dir.path() / name;
  // Throws when the target already exists, so each name can be used once per folder.
  fs::copy_file(source, target);
  fs::permissions(target, fs::perms::owner_all);
  return target;
}

std::string unique_process_suffix() {
  std::string out;
  // Two digits per byte, zero-padded: 0x0a gives "0a".
  for (auto byte : core::random_bytes(4)) out += fmt::format("{:02x}", byte);
  return out;
}

bool lists_process(platform::ProcessList& list, const std::string& name) {
  auto names = list.process_names();
  return names && std::find(names->begin(), names->end(), name) != names->end();
}

}  // namespace velmora::testing

/*
 * Collects process names from the numeric directories under root_, limited to the children of
 * parent_ when that is set. The name comes from comm, and one that fills the length limit is
 * completed from the command line where possible. Processes can end during the walk, so an
 * unreadable file costs one entry or its longer name, not the whole list.
 */
#include <cctype>
#include <cstdio>
#include <optional>
#include <system_error>

#include "core/file_io.h"
#include "core/unicode.h"
#include "platform/processes/process_list.h"

namespace velmora::platform {
namespace {

constexpr std::size_t kCommLimit = 15;  // TASK_COMM_LEN - 1

bool all_digits(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!std::isdigit(c)) return false;
  }
  return true;
}

std::optional<std::string> read_whole(const std::filesystem::path& path) {
  auto text = core::read_whole_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The parent's id from `stat`: the fourth field, counted after the name's closing
// parenthesis (the name itself may hold spaces and parentheses).
std::optional<long> parent_of(const std::filesystem::path& process) {
  auto stat = read_whole(process / "stat");
  if (!stat) return std::nullopt;
  auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  long parent = 0;
  char state = 0;
  // For "42 (a) b) S 7" the text after the last parenthesis yields state S and parent 7.
  if (std::sscanf(stat->c_str() + close + 1, " %c %ld", &state, &parent) != 2) return std::nullopt;
  return parent;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> LinuxProcessList::process_names() {
  std::error_code ec;
  std::filesystem::directory_iterator it(root_, ec);
  if (ec) return std::unexpected("cannot list " + root_.string() + ": " + ec.message());
  std::vector<std::string> names;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    auto pid = it->path().filename().string();
    if (!all_digits(pid)) continue;
    // An unreadable stat gives no parent, which never equals a set parent_, so that process is
    // left out.
    if (parent_ && parent_of(it->path()) != parent_) continue;
    auto comm = read_whole(it->path() / "comm");
    if (!comm) continue;  // gone meanwhile
    if (!comm->empty() && comm->back() == '\n') comm->pop_back();
    std::string name = *comm;
    if (name.size() == kCommLimit) {
      if (auto cmdline = read_whole(it->path() / "cmdline")) {
        std::string argv0 = cmdline->substr(0, cmdline->find('\0'));
        auto slash = argv0.rfind('/');
        std::string base = slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
        // The longer name must begin with the 15 bytes of comm; an unrelated first argument leaves
        // comm in place.
        if (base.size() > name.size() && base.compare(0, name.size(), name) == 0) name = base;
      }
    }
    // Converted only after the byte comparisons, because replacing a character cut at the limit
    // would change the length and the prefix.
    names.push_back(core::lossy_utf8(name));
  }
  return names;
}

}  // namespace velmora::platform

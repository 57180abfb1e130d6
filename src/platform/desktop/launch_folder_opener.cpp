#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <fcntl.h>
#include <system_error>

#include "core/runtime.h"
#include "platform/desktop/folder_opener.h"

extern char** environ;

namespace velmora::platform {
namespace {

std::string os_text(int error_number) { return std::generic_category().message(error_number); }

class LaunchFolderOpener final : public FolderOpener {
 public:
  explicit LaunchFolderOpener(std::string program) : program_(std::move(program)) {}

  std::expected<void, std::string> open_folder(const std::filesystem::path& folder) override {
    std::string path = folder.string();
    std::vector<char*> argv = {program_.data(), path.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // This process blocks the termination signals and ignores SIGPIPE; the helper
    // must not inherit either.
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, program_.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(os_text(rc));

    // Not waited for by the caller; reaped in the background so that no zombie stays.
    core::Runtime::global().spawn_blocking([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    });
    return {};
  }

 private:
  std::string program_;
};

}  // namespace

std::shared_ptr<FolderOpener> launch_folder_opener(std::string program) {
  return std::make_shared<LaunchFolderOpener>(std::move(program));
}

std::shared_ptr<FolderOpener> system_folder_opener() { return launch_folder_opener("xdg-open"); }

}  // namespace velmora::platform

/*
 * Answers each kind of dialog as cancelled. The other calls reach pick_file directly or through
 * save_file, so one request logs one warning and the empty answer has a single source.
 */
#include "core/log.h"
#include "platform/dialogs/file_dialog.h"

namespace velmora::platform {
namespace {

class HeadlessFileDialog final : public FileDialog {
 public:
  std::optional<std::filesystem::path> pick_file(const std::vector<FileFilter>&) override {
    VL_WARN("app_lib::platform::dialogs", "No file dialog can be shown in this process; answering as cancelled");
    return std::nullopt;
  }
  std::optional<std::vector<std::filesystem::path>> pick_files(const std::vector<FileFilter>& filters) override {
    if (auto one = pick_file(filters)) return std::vector<std::filesystem::path>{*one};
    return std::nullopt;
  }
  std::optional<std::filesystem::path> save_file(const std::vector<FileFilter>& filters, const std::string&) override {
    return pick_file(filters);
  }
  void save_file_async(const std::vector<FileFilter>& filters, const std::string& suggested_name,
                       std::function<void(std::optional<std::filesystem::path>)> done) override {
    // Runs done before returning, on the calling thread, so a caller must not hold a non-recursive
    // lock that done also takes.
    done(save_file(filters, suggested_name));
  }
};

}  // namespace

std::shared_ptr<FileDialog> headless_file_dialog() { return std::make_shared<HeadlessFileDialog>(); }

}  // namespace velmora::platform

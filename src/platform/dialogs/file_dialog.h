// The native file dialogs of the desktop.
//
// Commands see only `FileDialog`. The desktop shell supplies the toolkit's dialog;
// `headless_file_dialog()` serves a process without windows (it never shows anything and
// answers as if the user had cancelled); `FakeFileDialog` answers what a test queues.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::platform {

// One entry of a dialog's file-type list: a name shown to the user and the file-name
// extensions (without the dot) that it admits, matched ignoring case ("mp3" admits
// "Talk.MP3").
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
  bool operator==(const FileFilter&) const = default;
};

// Paths travel to the pages and back as text, so a file whose path is not valid UTF-8
// could never be found again from its text: the desktop's dialogs and file drops refuse
// it, telling the user this message and naming the file as far as it can be shown.
inline constexpr const char* kNotUtf8FileNameMessage = "This file's name is not valid UTF-8; rename it and try again";

// True when `path` can travel as text (its bytes are valid UTF-8).
bool path_is_utf8(const std::filesystem::path& path);
// The path as far as it can be shown: every sequence that is not UTF-8 becomes U+FFFD.
std::string shown_path(const std::filesystem::path& path);
// kNotUtf8FileNameMessage, ": " and `shown_path(path)`, for one line of a log.
std::string not_utf8_file_name_message(const std::filesystem::path& path);

class FileDialog {
 public:
  virtual ~FileDialog() = default;

  // Every dialog of the desktop answers only paths that are valid UTF-8: a choice that
  // is not is refused with kNotUtf8FileNameMessage, and the dialog is shown again.

  // Shows a file-open dialog for one existing file, limited by `filters` (none: every
  // file), with no title and no start folder of our own. Blocks the calling thread
  // until the user closes the dialog: call it from blocking work, never from the thread
  // that runs the window event loop. Returns the chosen file's path, or nothing when
  // the user cancelled. Safe to call from several threads (each call its own dialog).
  virtual std::optional<std::filesystem::path> pick_file(const std::vector<FileFilter>& filters) = 0;

  // The same dialog allowing several existing files to be chosen at once. Blocks like
  // `pick_file`. Returns the chosen files' local paths in the dialog's order (at least
  // one), or nothing when the user cancelled.
  virtual std::optional<std::vector<std::filesystem::path>> pick_files(const std::vector<FileFilter>& filters) = 0;

  // Shows a file-save dialog limited by `filters`, proposing `suggested_name` as the
  // file name, with no title and no start folder of our own. Blocks like `pick_file`.
  // Returns the chosen path (the file need not exist yet), or nothing when the user
  // cancelled.
  virtual std::optional<std::filesystem::path> save_file(const std::vector<FileFilter>& filters,
                                                         const std::string& suggested_name) = 0;

  // `save_file` for the thread that runs the window event loop (which must never
  // block): shows the dialog and returns at once; `done` gets the answer later on that
  // thread. Called from another thread, the dialog is still shown by the window thread
  // and `done` runs there (or at once, where there are no windows).
  virtual void save_file_async(const std::vector<FileFilter>& filters, const std::string& suggested_name,
                               std::function<void(std::optional<std::filesystem::path>)> done) = 0;
};

// The dialog of a process that has no windows: answers "cancelled" at once and logs a
// warning that no dialog could be shown.
std::shared_ptr<FileDialog> headless_file_dialog();

// Answers the queued answers in order, then "cancelled", whichever kind of dialog is
// asked for (one queue for every kind); keeps the filters of every call and the
// suggested name of every save. A one-file dialog given a list answers its first path;
// a several-files dialog given one path answers a list of that path. `save_file_async`
// answers at once, on the calling thread.
class FakeFileDialog final : public FileDialog {
 public:
  std::optional<std::filesystem::path> pick_file(const std::vector<FileFilter>& filters) override;
  std::optional<std::vector<std::filesystem::path>> pick_files(const std::vector<FileFilter>& filters) override;
  std::optional<std::filesystem::path> save_file(const std::vector<FileFilter>& filters,
                                                 const std::string& suggested_name) override;
  void save_file_async(const std::vector<FileFilter>& filters, const std::string& suggested_name,
                       std::function<void(std::optional<std::filesystem::path>)> done) override;

  // Queues the answer of a later call (nothing: the user cancels).
  void push_answer(std::optional<std::filesystem::path> answer);
  // Queues a list of paths (nothing: the user cancels).
  void push_answers(std::optional<std::vector<std::filesystem::path>> answer);
  // The filters of each call so far, in call order.
  std::vector<std::vector<FileFilter>> calls() const;
  // The suggested names of the save dialogs so far, in call order.
  std::vector<std::string> suggested_names() const;

 private:
  mutable std::mutex mutex_;
  // The next call's answer: nothing when cancelled, else the paths (one for a one-file answer).
  std::optional<std::vector<std::filesystem::path>> next_answer(const std::vector<FileFilter>& filters);

  std::deque<std::optional<std::vector<std::filesystem::path>>> answers_;
  std::vector<std::vector<FileFilter>> calls_;
  std::vector<std::string> suggested_names_;
};

}  // namespace velmora::platform

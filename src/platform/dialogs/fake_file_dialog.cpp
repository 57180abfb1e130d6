/*
 * Plays back queued dialog answers without a window. Every kind of dialog ends in next_answer,
 * which notes the filters and takes one entry from the shared queue; the calling method then fits
 * that entry to its own return type. One mutex guards the queue and both records.
 */
#include "platform/dialogs/file_dialog.h"

namespace velmora::platform {

std::optional<std::vector<std::filesystem::path>> FakeFileDialog::next_answer(const std::vector<FileFilter>& filters) {
  std::lock_guard lock(mutex_);
  calls_.push_back(filters);
  if (answers_.empty()) return std::nullopt;
  auto answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

std::optional<std::filesystem::path> FakeFileDialog::pick_file(const std::vector<FileFilter>& filters) {
  auto answer = next_answer(filters);
  if (!answer || answer->empty()) return std::nullopt;
  return answer->front();
}

std::optional<std::vector<std::filesystem::path>> FakeFileDialog::pick_files(const std::vector<FileFilter>& filters) {
  auto answer = next_answer(filters);
  // A queued empty list counts as cancelled, which keeps the promise that a returned list holds at
  // least one path.
  if (answer && answer->empty()) return std::nullopt;
  return answer;
}

std::optional<std::filesystem::path> FakeFileDialog::save_file(const std::vector<FileFilter>& filters,
                                                               const std::string& suggested_name) {
  {
    // The lock must end with this block: pick_file takes the same non-recursive mutex again
    // through next_answer.
    std::lock_guard lock(mutex_);
    suggested_names_.push_back(suggested_name);
  }
  return pick_file(filters);
}

void FakeFileDialog::save_file_async(const std::vector<FileFilter>& filters, const std::string& suggested_name,
                                     std::function<void(std::optional<std::filesystem::path>)> done) {
  // The mutex is free again before done runs, so done may itself call this dialog.
  done(save_file(filters, suggested_name));
}

std::vector<std::string> FakeFileDialog::suggested_names() const {
  std::lock_guard lock(mutex_);
  return suggested_names_;
}

void FakeFileDialog::push_answer(std::optional<std::filesystem::path> answer) {
  std::optional<std::vector<std::filesystem::path>> entry;
  if (answer) entry = std::vector<std::filesystem::path>{std::move(*answer)};
  push_answers(std::move(entry));
}

void FakeFileDialog::push_answers(std::optional<std::vector<std::filesystem::path>> answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

std::vector<std::vector<FileFilter>> FakeFileDialog::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace velmora::platform

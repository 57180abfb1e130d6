// The built-in model manager: for every model of the catalogue it knows where its GGUF
// file belongs, whether that file is present and intact, and whether a download of it
// runs. It is the one source of the status the pages show for the built-in models and
// the gate for downloads, imports, deletions and readiness checks.
//
// The integrity work (exact size, SHA-256, GGUF header, the folder's verification cache
// file) belongs to the model files subsystem; the manager decides when a file is checked
// and which status follows.
//
// Threads: every operation may block (file checks read whole files, a download runs for
// as long as its transfer): call them from the runtime's blocking pool, never from a
// task-pool task. All are safe from several threads at once. The model table, the
// active-download set and the cancellation flags each have their own lock; a cancel
// holds two at once (the flags', then the table's, so that its status change cannot land
// after the download has published the model), and none is held across a file check or
// a transfer. One more lock, taken before those, makes the end of a download (its flag,
// the file's presence, the status), a deletion's removal of the files and the statuses
// that the inventory and a readiness check publish after their file checks take turns. Log
// records go out under "app_lib::summary::summary_engine::model_manager".
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/runtime.h"
#include "models/download.h"
#include "models/import.h"
#include "models/verification_cache.h"

namespace velmora::summary_engine {

inline constexpr double kBytesPerMib = 1'048'576.0;

// The state of one model's file.
struct ModelStatus {
  enum class Kind { NotDownloaded, Downloading, Available, Corrupted, Error };
  Kind kind = Kind::NotDownloaded;
  std::uint8_t progress = 0;            // Downloading: 0 to 100
  std::uint64_t file_size = 0;          // Corrupted: the bytes found
  std::uint64_t expected_min_size = 0;  // Corrupted: the manifest size
  std::string error;                    // Error: the last download's failure

  static ModelStatus not_downloaded() { return {}; }
  static ModelStatus downloading(std::uint8_t progress) { return {Kind::Downloading, progress, 0, 0, {}}; }
  static ModelStatus available() { return {Kind::Available, 0, 0, 0, {}}; }
  static ModelStatus corrupted(std::uint64_t found, std::uint64_t expected) {
    return {Kind::Corrupted, 0, found, expected, {}};
  }
  static ModelStatus failed(std::string text) { return {Kind::Error, 0, 0, 0, std::move(text)}; }
  bool operator==(const ModelStatus&) const = default;
};

// {"type": "not_downloaded"}, {"type": "downloading", "progress": n}, {"type":
// "available"}, {"type": "corrupted", "file_size": n, "expected_min_size": n},
// {"type": "error", "Error": text}.
void to_json(core::Json& json, const ModelStatus& status);

// What the pages see of one built-in model; its JSON keys come in this order.
struct ModelInfo {
  std::string name;
  std::string display_name;
  ModelStatus status;
  std::filesystem::path path;  // where the file belongs, whether or not it is there
  std::uint64_t size_mb = 0;   // the manifest sizes in whole MiB, rounded up
  std::uint32_t context_size = 0;
  std::string description;
  std::string gguf_file;
  bool operator==(const ModelInfo&) const = default;
};

void to_json(core::Json& json, const ModelInfo& info);

// `bytes` in whole MiB, rounded up.
std::uint64_t size_in_mib_rounded_up(std::uint64_t bytes);

// One progress report of a download.
struct DownloadProgress {
  std::uint64_t downloaded = 0;  // bytes so far
  std::uint64_t total = 0;       // bytes
  double downloaded_mb = 0;
  double total_mb = 0;
  double speed_mbps = 0;  // MiB per second since the previous report
  std::uint8_t percent = 0;
};

using DownloadReporter = std::function<void(const DownloadProgress&)>;
// Import progress: (bytes verified so far, total bytes of the model).
using ImportReporter = models::ImportProgress;

// The report for (`downloaded`, `total`) bytes, `elapsed_seconds` after the previous
// report that had `previous` bytes.
DownloadProgress download_progress(std::uint64_t downloaded, std::uint64_t total, std::uint64_t previous,
                                   double elapsed_seconds);

// What a manager is made with; tests replace parts.
struct ModelManagerOptions {
  models::DownloadOptions download{};    // the transfer's guarded HTTP state and chunk wait
  core::Runtime* runtime = nullptr;      // where transfers run; null: the global runtime
  // Tests only: runs once the inventory or a readiness check has looked at a model's
  // file, before the status that follows is published (on the checking thread).
  std::function<void(const std::string& name)> after_file_check = {};
};

class ModelManager {
 public:
  // A manager for `models_dir` with an empty table and a fresh verification cache for
  // that folder. Nothing is read or created yet.
  explicit ModelManager(std::filesystem::path models_dir, ModelManagerOptions options = {});
  ModelManager(const ModelManager&) = delete;
  ModelManager& operator=(const ModelManager&) = delete;

  const std::filesystem::path& models_dir() const { return models_dir_; }
  models::VerificationCache& verification_cache() { return *cache_; }

  // Creates the models folder (the system's error when it cannot), loads the folder's
  // verification cache and runs `verify_builtin_inventory`.
  std::expected<void, std::string> init_model_manager_inventory();

  // Rebuilds the whole table from the catalogue, the manifest and the files on disk. A
  // model whose download runs keeps its status (or "downloading" at 0 when it has no
  // entry). The files are checked first; the table is written afterwards, taking turns
  // with downloads' ends and deletions: a model whose file went since its check reads
  // "not downloaded", and one whose download ran, or whose file came, meanwhile keeps
  // the status that was published for it. Fails, keeping the old table, when a
  // catalogue model is missing from the manifest (the lookup's text) or is not one GGUF
  // file ("Model integrity verification failed: '{name}' is not a single GGUF
  // artifact"). A file that fails its check is not an error: its model becomes
  // "corrupted" and a warning is logged.
  std::expected<void, std::string> verify_builtin_inventory();

  std::optional<ModelInfo> get_model_info(std::string_view name) const;
  std::vector<ModelInfo> list_models() const;  // in no defined order

  // Downloads, verifies and publishes the model's file (resuming a ".part" file), handing
  // each byte count to `report`. Errors (their text is what callers answer with):
  // "Unknown model: {name}"; the manifest lookup's text; "Model integrity verification
  // failed: invalid GGUF manifest entry"; "Download already in progress" (also while an
  // import of the model copies); the transfer's error, of kind Cancelled after
  // `cancel_download` and also when a deletion removed the file before the download
  // ended (`models::download_cancelled_error()`). A cancel that comes once the file is
  // published undoes nothing: the download succeeds and the model reads "available". The
  // model never reads "available" without its file.
  std::expected<void, models::ModelError> download_model(const std::string& name, const DownloadReporter& report);

  // Asks a running download of `name` to stop (the model shows "not_downloaded" at
  // once); nothing when none runs. Returns at once.
  void cancel_download(const std::string& name);

  // Cancels a running download and waits up to about a second for it to leave, then
  // removes the model's file and its ".part" file and forgets its fingerprint. A download
  // still running then (a long file check) ends as cancelled, with the model not
  // downloaded. Errors: "Unknown model: {name}", the system's text of a failed removal.
  std::expected<void, std::string> delete_model(const std::string& name);

  // Installs `chosen` as the model's file after it passed the integrity check, then
  // rebuilds the table. Errors: "Cancel the model download and wait for it to stop before
  // importing a file." while a download runs; the import's error (`ModelError::chain()`)
  // or the inventory's. `report` gets (bytes done, total bytes) after the file verified;
  // `before_copy` runs once the import has been admitted, before the copy.
  std::expected<void, std::string> import_model(const models::ModelArtifact& artifact,
                                                const std::filesystem::path& chosen,
                                                const std::function<void()>& before_copy,
                                                const ImportReporter& report);

  // Whether the model's file is there and intact; see the readiness rules in the .cpp.
  bool is_model_ready(const std::string& name, bool refresh);

  // Whether a download (or an import's copy) of `name` is registered now.
  bool is_downloading(const std::string& name) const;

 private:
  void set_status(const std::string& name, ModelStatus status, std::optional<std::filesystem::path> path = {});
  bool admit_download(const std::string& name);
  void release_download(const std::string& name);
  ModelStatus status_after_failed_check(const std::string& name, const std::filesystem::path& path,
                                        const std::string& failure, std::uint64_t expected_size);

  const std::filesystem::path models_dir_;
  const ModelManagerOptions options_;
  std::shared_ptr<models::VerificationCache> cache_;

  mutable std::shared_mutex table_mutex_;
  std::map<std::string, ModelInfo> table_;
  mutable std::shared_mutex downloads_mutex_;
  std::set<std::string> active_downloads_;
  std::shared_mutex flags_mutex_;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> cancel_flags_;
  // Held by the end of a download and by a deletion's removal (before the other locks).
  std::mutex publish_mutex_;
};

}  // namespace velmora::summary_engine

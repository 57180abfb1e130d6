// The program's key-value store: small JSON documents in the data folder, one JSON
// object per file, shared by the back end and the pages.
//
// Contract:
// - A store is named by one plain file name in the data folder that ends in ".json"
//   ("settings.json"). Other names (the empty name, ".", "..", names holding "/", "\" or
//   a NUL byte, names with another ending) are refused, for every caller, so no store
//   ever reaches a file outside the data folder or takes the name of one of the
//   program's own folders there.
// - One in-memory document per file, shared by the whole process: every `open_store`
//   of the same file gives the same `Store`. The file is read at the first successful
//   open, without the lock that the stores share, so a slow file holds up only its own
//   callers. No file: an empty object. A file that is not one JSON object (unreadable,
//   malformed, another JSON value), or not a regular file of at most
//   `kMaxStoreFileBytes` (a link, which is not followed; a pipe, which is never waited
//   on; a folder): the open fails, the file is left as it is (it is never overwritten
//   through this store) and the next open reads it again.
// - `set` and `remove` change the document in memory only; `save` writes the whole
//   document (two-space indent, keys in their order) under a temporary name in the same
//   folder and renames it over the file. Nothing is saved on its own. A value set before
//   a failed save stays readable. A document larger than `kMaxStoreFileBytes` is not
//   saved.
// - Every `Store` is safe for concurrent use (one lock per store); `save` holds the lock
//   while it writes, so overlapping saves each write a whole document, the later wins.
// - Opening, `save` and `reload` read or write files and may block; the other calls
//   only touch memory.
// - Errors are short texts meant to follow a caller's prefix ("Failed to access store: ").
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace velmora::platform::store {

// The largest store file that is read or written.
inline constexpr std::size_t kMaxStoreFileBytes = 4 * 1024 * 1024;

class Store {
 public:
  Store(std::filesystem::path path, core::Json document);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The file this store reads and writes.
  const std::filesystem::path& path() const { return path_; }

  // The value under `key`, or nothing when the key is absent.
  std::optional<core::Json> get(std::string_view key) const;
  bool has(std::string_view key) const;
  // Sets `key` to `value`. A key already present keeps its place; a new one goes last.
  // A value that would make the document nest deeper than `core::kJsonMaxDepth` levels
  // (the document is level 1, so the value may have one level less) is refused, and
  // the document is left as it was: such a file could not be read back.
  std::expected<void, std::string> set(std::string_view key, core::Json value);
  // Removes `key`; true when it was present.
  bool remove(std::string_view key);
  // The keys in document order.
  std::vector<std::string> keys() const;
  // A copy of the whole document (a JSON object).
  core::Json document() const;

  // Writes the whole document to the file (creating the data folder when missing).
  // Failure: the file keeps its previous content and memory is unchanged.
  std::expected<void, std::string> save();
  // Reads the file again, dropping unsaved changes (no file: an empty object). A file
  // that is not one JSON object fails and leaves memory unchanged.
  std::expected<void, std::string> reload();

 private:
  const std::filesystem::path path_;
  mutable std::mutex mutex_;
  core::Json document_;
};

// Nothing when `name` is a plain file name ending in ".json"; otherwise the refusal's
// text, which begins "invalid store name".
std::expected<void, std::string> check_store_name(std::string_view name);

// The shared store of the file `name` in `data_dir` (see the contract above).
std::expected<std::shared_ptr<Store>, std::string> open_store(const std::filesystem::path& data_dir,
                                                              std::string_view name);

}  // namespace velmora::platform::store

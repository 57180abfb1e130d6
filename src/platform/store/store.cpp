#include "platform/store/store.h"

#include <map>

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/paths.h"

namespace velmora::platform::store {
namespace {

// The file's document: an empty object when there is no file, else the one JSON
// object the file holds. Reads only a regular file (no link, no pipe) of at most
// `kMaxStoreFileBytes`, and never waits for anything but the disk.
std::expected<core::Json, std::string> read_document(const std::filesystem::path& path) {
  auto text = core::read_regular_file(path, kMaxStoreFileBytes);
  if (!text) {
    if (text.error().kind == core::FileReadError::Kind::Missing) return core::Json::object();
    return std::unexpected("failed to read " + text.error().describe(path));
  }
  // A hand-edited file with a repeated key keeps its last value, as JSON readers do.
  auto parsed = core::parse_json(*text, {.reject_duplicate_keys = false});
  if (!parsed) return std::unexpected(fmt::format("failed to parse {}: {}", path.string(), parsed.error().message));
  if (!parsed->is_object()) {
    return std::unexpected(fmt::format("{} does not hold a JSON object", path.string()));
  }
  return std::move(*parsed);
}

// The process's open stores, by file path. Stores stay for the life of the process, so
// values set and not yet saved are never lost while it runs.
struct Registry {
  std::mutex mutex;
  std::map<std::filesystem::path, std::shared_ptr<Store>> stores;
};

Registry& registry() {
  static Registry* instance = new Registry();  // never destroyed: tasks may still use it at exit
  return *instance;
}

std::filesystem::path store_path(const std::filesystem::path& data_dir, std::string_view name) {
  std::error_code ec;
  auto folder = std::filesystem::weakly_canonical(data_dir, ec);
  if (ec) folder = std::filesystem::absolute(data_dir, ec).lexically_normal();
  return folder / std::string(name);
}

}  // namespace

Store::Store(std::filesystem::path path, core::Json document) : path_(std::move(path)), document_(std::move(document)) {}

std::optional<core::Json> Store::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = document_.find(key);
  if (it == document_.end()) return std::nullopt;
  return *it;
}

bool Store::has(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return document_.contains(key);
}

std::expected<void, std::string> Store::set(std::string_view key, core::Json value) {
  if (core::json_depth(value) + 1 > core::kJsonMaxDepth) {
    return std::unexpected(fmt::format("the value for {:?} is nested too deeply (a store holds at most {} levels)", key,
                                       core::kJsonMaxDepth));
  }
  std::lock_guard lock(mutex_);
  document_[std::string(key)] = std::move(value);
  return {};
}

bool Store::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = document_.find(key);
  if (it == document_.end()) return false;
  document_.erase(it);
  return true;
}

std::vector<std::string> Store::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(document_.size());
  for (const auto& [key, value] : document_.items()) out.push_back(key);
  return out;
}

core::Json Store::document() const {
  std::lock_guard lock(mutex_);
  return document_;
}

std::expected<void, std::string> Store::save() {
  std::lock_guard lock(mutex_);
  const std::string text = core::dump_json_pretty(document_, 2);
  // A file over the limit could not be opened again.
  if (text.size() > kMaxStoreFileBytes) {
    return std::unexpected(fmt::format("the store {} would be larger than {} bytes", path_.string(), kMaxStoreFileBytes));
  }
  if (auto made = core::make_private_folders(path_.parent_path()); !made) {
    return std::unexpected(
        fmt::format("failed to create {}: {}", path_.parent_path().string(), core::os_error_text(made.error())));
  }
  auto written = core::write_file_atomically(path_, text);
  if (!written) {
    return std::unexpected(fmt::format("failed to write {}: {}", path_.string(), written.error().message()));
  }
  return {};
}

std::expected<void, std::string> Store::reload() {
  std::lock_guard lock(mutex_);
  auto document = read_document(path_);
  if (!document) return std::unexpected(std::move(document.error()));
  document_ = std::move(*document);
  return {};
}

std::expected<void, std::string> check_store_name(std::string_view name) {
  // The ending keeps a store from taking the name of one of the program's own folders
  // ("templates", "models", ...) before that folder exists.
  bool plain = name.ends_with(".json") &&
               name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
  if (plain) return {};
  return std::unexpected(
      fmt::format("invalid store name {:?}: a store is one file name ending in \".json\" in the data folder", name));
}

std::expected<std::shared_ptr<Store>, std::string> open_store(const std::filesystem::path& data_dir,
                                                              std::string_view name) {
  if (auto checked = check_store_name(name); !checked) return std::unexpected(std::move(checked.error()));
  auto path = store_path(data_dir, name);
  auto& reg = registry();
  {
    std::lock_guard lock(reg.mutex);
    if (auto it = reg.stores.find(path); it != reg.stores.end()) return it->second;
  }
  // Read without the registry's lock: a slow file holds up only its own callers.
  auto document = read_document(path);
  if (!document) return std::unexpected(std::move(document.error()));
  std::lock_guard lock(reg.mutex);
  // A caller that read the same file meanwhile may have been first: its store is the one.
  auto [it, inserted] = reg.stores.try_emplace(path, nullptr);
  if (inserted) it->second = std::make_shared<Store>(path, std::move(*document));
  return it->second;
}

}  // namespace velmora::platform::store

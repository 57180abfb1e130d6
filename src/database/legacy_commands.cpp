/*
 * Looks for an importable database by testing paths, without reading any file's content. Each
 * search answers with a path or a size, and an empty optional means that nothing suitable was
 * found. A candidate that passes here may still turn out not to be a database, because only names,
 * file types and sizes are tested.
 */
#include "database/legacy_commands.h"

#include <filesystem>

#include "core/log.h"
#include "database/manager.h"

namespace velmora::database {
namespace {

namespace fs = std::filesystem;
constexpr const char* kLegacyCommandsTarget = "app_lib::database::commands";

// Follows symbolic links, so a link to a regular file counts. A missing path or a failed lookup
// gives false instead of an exception.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The text after the last dot of the file name; a name without a dot, or one whose
// only dot leads it (".db"), has none.
std::string extension_of(const fs::path& path) {
  std::string ext = path.filename().extension().string();
  // The leading dot is cut off: "notes.db" gives ".db" and then "db". The empty case must return
  // first, because substr(1) on an empty string throws.
  return ext.empty() ? ext : ext.substr(1);
}

}  // namespace

void to_json(core::Json& json, const HomebrewDatabase& found) {
  json = core::Json::object();
  json["exists"] = found.exists;
  json["size"] = found.size;
}

std::optional<HomebrewDatabase> check_homebrew_database(const std::string& path) {
  VL_INFO(kLegacyCommandsTarget, "Checking for Homebrew database at: {}", path);
  if (!is_file(path)) {
    VL_INFO(kLegacyCommandsTarget, "No database found at Homebrew location");
    return std::nullopt;
  }
  std::error_code ec;
  // The file can vanish or become unreadable after the test above, so the size is read with an
  // error code and a failure ends as "not found".
  auto size = fs::file_size(path, ec);
  if (ec) {
    VL_ERROR(kLegacyCommandsTarget, "Failed to read database metadata: {}", ec.message());
    return std::nullopt;
  }
  VL_INFO(kLegacyCommandsTarget, "Found Homebrew database: {} ({} bytes)", path, size);
  if (size == 0) {
    VL_INFO(kLegacyCommandsTarget, "Database file exists but is empty");
    return std::nullopt;
  }
  return HomebrewDatabase{true, static_cast<std::uint64_t>(size)};
}

std::expected<std::optional<std::string>, std::string> check_default_legacy_database(const core::AppHandle& app) {
  auto dir = core::app_data_folder(app.paths);
  // An unknown data folder is an error, while a known folder without the file is a normal empty
  // answer.
  if (!dir) return std::unexpected("Failed to get app data dir: " + dir.error());
  fs::path legacy = *dir / kLegacyDatabaseFileName;
  VL_INFO(kLegacyCommandsTarget, "Checking for default legacy database at: {}", legacy.string());
  if (is_file(legacy)) {
    VL_INFO(kLegacyCommandsTarget, "Found default legacy database: {}", legacy.string());
    return legacy.string();
  }
  VL_INFO(kLegacyCommandsTarget, "No default legacy database found");
  return std::nullopt;
}

std::optional<std::string> detect_legacy_database(const std::string& selected_path) {
  VL_INFO(kLegacyCommandsTarget, "Detecting legacy database from path: {}", selected_path);
  fs::path selected(selected_path);
  // A file with another extension ends the search with no result; its parent folder is not tried.
  // The comparison is case-sensitive, so "old.DB" is not accepted.
  if (is_file(selected)) {
    if (extension_of(selected) == "db") {
      VL_INFO(kLegacyCommandsTarget, "Direct .db file selected: {}", selected_path);
      return selected_path;
    }
  } else if (is_folder(selected)) {
    // The folder itself is tried before its "backend" subfolder, so when both hold the file the
    // outer one wins.
    if (fs::path direct = selected / kLegacyDatabaseFileName; is_file(direct)) {
      VL_INFO(kLegacyCommandsTarget, "Found database in selected directory: {}", direct.string());
      return direct.string();
    }
    if (fs::path backend = selected / "backend" / kLegacyDatabaseFileName; is_file(backend)) {
      VL_INFO(kLegacyCommandsTarget, "Found database in backend subdirectory: {}", backend.string());
      return backend.string();
    }
  }
  VL_INFO(kLegacyCommandsTarget, "No legacy database found at path: {}", selected_path);
  return std::nullopt;
}

std::optional<std::string> select_legacy_database_path(platform::FileDialog& dialog) {
  VL_INFO(kLegacyCommandsTarget, "Opening dialog to select legacy database location");
  auto chosen = dialog.pick_file({platform::FileFilter{"Database Files", {"db"}}});
  if (!chosen) {
    VL_INFO(kLegacyCommandsTarget, "User cancelled file selection");
    return std::nullopt;
  }
  std::string text = chosen->string();
  VL_INFO(kLegacyCommandsTarget, "User selected path: {}", text);
  return text;
}

}  // namespace velmora::database

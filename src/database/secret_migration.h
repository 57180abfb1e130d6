// The start-up migration of plain-text secrets: every secret column of the settings
// rows that still holds plain text, then the key inside the custom endpoint's
// configuration, are rewritten as stored secrets; then an optional backend token is
// imported from the environment (BACKEND_AUTH_TOKEN). Idempotent: stored secrets are
// left alone. Secret values never reach the log.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/secure_storage_state.h"
#include "database/database_error.h"
#include "database/pool.h"

namespace velmora::database {

struct SecretColumn {
  std::string_view table;
  std::string_view column;
};

// The protected columns, in migration order (row id '1' of each table).
inline constexpr std::array<SecretColumn, 12> SECRET_COLUMNS = {{
    {"settings", "openaiApiKey"},
    {"settings", "anthropicApiKey"},
    {"settings", "ollamaApiKey"},
    {"settings", "groqApiKey"},
    {"settings", "openRouterApiKey"},
    {"settings", "geminiApiKey"},
    {"settings", "backendAuthToken"},
    {"transcript_settings", "whisperApiKey"},
    {"transcript_settings", "deepgramApiKey"},
    {"transcript_settings", "elevenLabsApiKey"},
    {"transcript_settings", "groqApiKey"},
    {"transcript_settings", "openaiApiKey"},
}};

// The column name as a double-quoted SQL identifier.
std::string quote_identifier(std::string_view name);

// Runs the three steps; every failure is handled and logged inside. A failed token
// import marks `state` unavailable. `backend_token` is the value of BACKEND_AUTH_TOKEN
// (nothing when it is not set).
void migrate_plaintext_secrets(const SqlitePool& pool, core::SecureStorageState& state,
                               std::optional<std::string> backend_token);

// Reads BACKEND_AUTH_TOKEN and runs `migrate_plaintext_secrets` on the calling thread.
void run_secret_migration_blocking(const SqlitePool& pool, core::SecureStorageState& state);

// The token import alone (step 3): nothing when the trimmed value is empty; otherwise
// the policy check (at least 32 bytes, at least 10 distinct characters), encryption and
// the upsert of settings.backendAuthToken. Zeroes `token` on every path.
std::expected<bool, DatabaseError> import_backend_auth_token(const SqlitePool& pool, std::string& token);

}  // namespace velmora::database

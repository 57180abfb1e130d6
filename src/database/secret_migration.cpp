/*
 * Encrypts secrets that still stand as plain text in the database and imports an optional backend
 * token from the environment. The listed columns come first, then the key inside the
 * customOpenAIConfig JSON, then the token. Each step reads, encrypts and writes on its own, so a
 * failed one does not stop the next. Stored values that already carry the prefix are skipped,
 * which lets the migration run again. A working codec must be installed before, since the default
 * one refuses to encrypt. Only a failed token import marks secure storage as unavailable.
 */
#include "database/secret_migration.h"

#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "database/custom_openai_config.h"
#include "core/log.h"
#include "core/unicode.h"
#include "database/row_decode.h"
#include "database/secret_codec.h"
#include "platform/credentials/secret_bytes.h"

namespace velmora::database {
namespace {

constexpr const char* kSettingTarget = "app_lib::database::repositories::setting";
constexpr std::size_t kMinTokenBytes = 32;
constexpr std::size_t kMinTokenDistinct = 10;

bool is_plain(const std::string& value) { return !value.empty() && !value.starts_with(kStoredSecretPrefix); }

void migrate_column(const SqlitePool& pool, const SecretColumn& entry) {
  // Table and column names cannot be bound as parameters, so they are written into the statement;
  // they come from the SECRET_COLUMNS list.
  auto select = fmt::format("SELECT {} FROM {} WHERE id = '1' LIMIT 1", quote_identifier(entry.column), entry.table);
  auto row = pool.fetch_optional(select);
  // Starts as absent, so that a missing settings row ends at the plain-text test below just as
  // NULL does, without a warning.
  std::expected<std::optional<std::string>, DatabaseError> value = std::optional<std::string>{};
  if (row && *row) value = decode_optional_text(**row, entry.column);
  if (!row || !value) {
    const auto& error = !row ? row.error() : value.error();
    VL_WARN(kSettingTarget, "secret migration: skipping {}.{}: {}", entry.table, entry.column, error.text());
    return;
  }
  if (!*value || !is_plain(**value)) return;
  auto stored = secret_codec()->encrypt_secret(**value);
  // Wiped before the result is checked, so that the failure path clears this buffer as well. The
  // value must not be read after this point.
  platform::secure_zero(**value);
  if (!stored) {
    VL_WARN(kSettingTarget, "secret migration: encrypt failed for {}.{}: {}", entry.table, entry.column,
            stored.error());
    return;
  }
  auto update = fmt::format("UPDATE {} SET {} = $1 WHERE id = '1'", entry.table, quote_identifier(entry.column));
  if (auto done = pool.execute(update, *stored); !done) {
    VL_WARN(kSettingTarget, "secret migration: failed updating {}.{}: {}", entry.table, entry.column,
            done.error().text());
    return;
  }
  VL_INFO(kSettingTarget, "secret migration: encrypted {}.{}", entry.table, entry.column);
}

// Every failure ends the step without a log line.
void migrate_custom_config_key(const SqlitePool& pool) {
  auto row = pool.fetch_optional("SELECT customOpenAIConfig FROM settings WHERE id = '1' LIMIT 1");
  if (!row || !*row) return;
  const auto* text = std::get_if<std::string>(&(*row)->value(0));
  if (text == nullptr) return;  // NULL, or a value that is not text
  auto config = parse_custom_openai_config(*text);
  if (!config) return;
  if (!config->apiKey || config->apiKey->empty() || config->apiKey->starts_with(kStoredSecretPrefix)) return;
  auto stored = encrypt_optional_secret(config->apiKey);
  platform::secure_zero(*config->apiKey);
  if (!stored) return;
  config->apiKey = std::move(*stored);
  auto json = custom_openai_config_to_json(*config);
  if (!pool.execute("UPDATE settings SET customOpenAIConfig = $1 WHERE id = '1'", json)) return;
  VL_INFO(kSettingTarget, "secret migration: encrypted customOpenAIConfig.apiKey");
}

// Counts different characters, not bytes: "aabbé" takes 6 bytes in UTF-8 and gives 3.
std::size_t distinct_code_points(std::string_view text) {
  auto code_points = core::to_code_points(text);
  return std::set<char32_t>(code_points.begin(), code_points.end()).size();
}

}  // namespace

std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // A quote inside the name is doubled, as SQL asks for: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::expected<bool, DatabaseError> import_backend_auth_token(const SqlitePool& pool, std::string& token) {
  // Clears the caller's string on every way out, early returns included, so the token cannot be
  // used again after this call, whether or not it was imported.
  struct ZeroOnExit {
    std::string& text;
    ~ZeroOnExit() { platform::secure_zero(text); }
  } zero{token};
  auto trimmed = core::trim_unicode_white_space(token);
  if (trimmed.empty()) return false;
  // Length is counted in bytes, variety in code points, and both minimums must be met: 40 times
  // "a" passes the first test but fails the second with 1 distinct character.
  if (trimmed.size() < kMinTokenBytes || distinct_code_points(trimmed) < kMinTokenDistinct) {
    return std::unexpected(
        DatabaseError::invalid_data("backend authentication token does not meet the minimum strength policy"));
  }
  auto stored = encrypt_secret_for_storage(trimmed);
  if (!stored) return std::unexpected(stored.error());
  // The provider and model values serve only a database without a settings row. When the row
  // exists, the conflict branch changes the token alone and the user's choices stay.
  auto done = pool.execute(R"(
      INSERT INTO settings (id, provider, model, whisperModel, backendAuthToken)
      VALUES ('1', 'builtin-ai', 'gemma4:e2b', 'unused', $1)
      ON CONFLICT(id) DO UPDATE SET
          backendAuthToken = excluded.backendAuthToken
  )",
                           *stored);
  if (!done) return std::unexpected(done.error());
  return true;
}

void migrate_plaintext_secrets(const SqlitePool& pool, core::SecureStorageState& state,
                               std::optional<std::string> backend_token) {
  for (const auto& entry : SECRET_COLUMNS) migrate_column(pool, entry);
  migrate_custom_config_key(pool);

  if (!backend_token) return;
  // Such a token is dropped without a log line and without a change to the state.
  if (!core::is_valid_utf8(*backend_token)) {
    platform::secure_zero(*backend_token);
    return;
  }
  auto imported = import_backend_auth_token(pool, *backend_token);
  if (!imported) {
    core::mark_secure_storage_unavailable(state);
    VL_ERROR("app_lib", "Backend authentication token import failed: {}", imported.error().text());
    return;
  }
  if (*imported) VL_INFO("app_lib", "Imported the optional backend authentication token into native encrypted storage");
}

void run_secret_migration_blocking(const SqlitePool& pool, core::SecureStorageState& state) {
  std::optional<std::string> token;
  // Copied at once, because a later change to the environment may invalidate the pointer from
  // getenv. An unset variable leaves the token absent, which skips the import.
  if (const char* value = std::getenv("BACKEND_AUTH_TOKEN")) token = std::string(value);
  migrate_plaintext_secrets(pool, state, std::move(token));
}

}  // namespace velmora::database

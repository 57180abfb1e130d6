/*
 * Moves settings between the database and plain C++ values, turning provider keys from and to
 * their encrypted form on the way. Reads of a single column share one helper that folds a missing
 * row and a NULL into the same empty result, and key reads then pass through decryption. The
 * provider id picks the route: five ids map to a column, "custom-openai" keeps its key inside a
 * JSON document, and "builtin-ai" has no key. Errors travel back as values, and nothing is
 * remembered between calls.
 */
#include "database/repositories/settings_repository.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/json.h"
#include "database/row_decode.h"
#include "database/secret_codec.h"
#include "core/unicode.h"
#include "platform/credentials/secret_bytes.h"

namespace velmora::database {
namespace {


// Provider id -> the column that holds its key. Column names come only from here.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kKeyColumns = {{
    {"openai", "openaiApiKey"},
    {"claude", "anthropicApiKey"},
    {"groq", "groqApiKey"},
    {"ollama", "ollamaApiKey"},
    {"openrouter", "openRouterApiKey"},
}};

// The key column of a provider id, or nothing.
std::optional<std::string_view> key_column(std::string_view provider) {
  // The match is exact and case-sensitive: "claude" gives "anthropicApiKey", while "Claude" gives
  // nothing. The returned view points at a string literal, so it stays valid after the call.
  for (const auto& [id, column] : kKeyColumns) {
    if (id == provider) return column;
  }
  return std::nullopt;
}

// `value` decrypted (absent and "" unchanged); the stored text is wiped once read.
std::expected<std::optional<std::string>, DatabaseError> decrypt_and_wipe(std::optional<std::string> value) {
  // Decryption has to come before the wipe, because it reads the same buffer. The result is kept
  // aside and returned afterwards, so the stored text is wiped on a decryption error too.
  auto plain = decrypt_optional_setting(value);
  if (value) platform::secure_zero(*value);
  return plain;
}

// The one text column of row '1', or nothing when the row is missing or the value NULL.
std::expected<std::optional<std::string>, DatabaseError> read_row_one_text(const SqlitePool& pool,
                                                                          std::string_view sql,
                                                                          std::string_view column) {
  // The result has three outcomes to keep apart: a database error, a missing row, and a row whose
  // column is then decoded. `column` must be the name that `sql` selects, since the value is
  // looked up by it.
  auto row = pool.fetch_optional(sql);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  return decode_optional_text(**row, column);
}

}  // namespace

// Decodes a whole row through Setting::from_row instead of picking one column. An empty table is a
// success with nothing in it, but a row that cannot be decoded is an error.
std::expected<std::optional<Setting>, DatabaseError> SettingsRepository::get_settings(const SqlitePool& pool) {
  auto row = pool.fetch_optional("SELECT * FROM settings LIMIT 1");
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<Setting>{};
  auto setting = Setting::from_row(**row);
  if (!setting) return std::unexpected(setting.error());
  return std::optional<Setting>(std::move(*setting));
}

std::expected<std::optional<CustomOpenAIConfig>, DatabaseError> SettingsRepository::get_custom_openai_config(
    const SqlitePool& pool) {
  // The configuration is one JSON text in a single column, so it is read as text first and parsed
  // afterwards. A missing row or a NULL ends the call before the parser sees anything.
  auto text = read_row_one_text(pool, R"sql(
            SELECT customOpenAIConfig
            FROM settings
            WHERE id = '1'
            LIMIT 1
            )sql",
                                "customOpenAIConfig");
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<CustomOpenAIConfig>{};
  auto config = parse_custom_openai_config(**text);
  if (!config) return std::unexpected(DatabaseError::invalid_data("Invalid JSON in customOpenAIConfig: " + config.error()));
  // Inside the JSON just the key is encrypted. The plain text replaces it in the parsed object, so
  // the caller gets a complete configuration; if decryption fails, no partial configuration is
  // handed out.
  auto key = decrypt_optional_setting(config->apiKey);
  if (!key) return std::unexpected(key.error());
  config->apiKey = std::move(*key);
  return std::optional<CustomOpenAIConfig>(std::move(*config));
}

std::expected<std::optional<std::string>, DatabaseError> SettingsRepository::get_summary_system_prompt(
    const SqlitePool& pool) {
  auto text = read_row_one_text(pool, "SELECT summarySystemPrompt FROM settings WHERE id = '1' LIMIT 1",
                                "summarySystemPrompt");
  if (!text) return std::unexpected(text.error());
  // The emptiness test must stay on the left, as it guards the dereference. Blankness decides just
  // whether there is a prompt: "   " counts as none, while "  Be brief " is returned with its
  // spaces.
  if (!*text || core::is_blank(**text)) return std::optional<std::string>{};
  return text;
}

std::expected<std::optional<std::string>, DatabaseError> SettingsRepository::get_default_template_id(
    const SqlitePool& pool) {
  auto text = read_row_one_text(pool, "SELECT defaultTemplateId FROM settings WHERE id = '1' LIMIT 1",
                                "defaultTemplateId");
  if (!text) return std::unexpected(text.error());
  // A blank id is treated like an unset one, so callers have one case to handle for "no default
  // template".
  if (!*text || core::is_blank(**text)) return std::optional<std::string>{};
  return text;
}

std::expected<void, DatabaseError> SettingsRepository::save_default_template_id(const SqlitePool& pool,
                                                                              const std::optional<std::string>& value) {
  // `excluded` is the row the INSERT tried to add. On a conflict its provider, model and
  // whisperModel literals are dropped, because the SET list does not name them. An absent `value`
  // is bound as NULL and so clears an earlier choice.
  auto r = pool.execute(R"sql(
            INSERT INTO settings (id, provider, model, whisperModel, defaultTemplateId)
            VALUES ('1', 'builtin-ai', 'gemma4:e2b', 'unused', $1)
            ON CONFLICT(id) DO UPDATE SET
                defaultTemplateId = excluded.defaultTemplateId
            )sql",
                        value);
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<void, DatabaseError> SettingsRepository::save_summary_system_prompt(
    const SqlitePool& pool, const std::optional<std::string>& value) {
  // Same upsert shape as save_default_template_id, on the prompt column. Blank text is stored as
  // given; get_summary_system_prompt is what later reports it as nothing.
  auto r = pool.execute(R"sql(
            INSERT INTO settings (id, provider, model, whisperModel, summarySystemPrompt)
            VALUES ('1', 'builtin-ai', 'gemma4:e2b', 'unused', $1)
            ON CONFLICT(id) DO UPDATE SET
                summarySystemPrompt = excluded.summarySystemPrompt
            )sql",
                        value);
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<void, DatabaseError> SettingsRepository::save_custom_openai_config(const SqlitePool& pool,
                                                                                 const CustomOpenAIConfig& config) {
  // Encrypting first means a failure here returns before any statement runs, and the stored
  // configuration stays as it was.
  auto key = encrypt_optional_secret(config.apiKey);
  if (!key) return std::unexpected(DatabaseError::invalid_data("secret encryption error: " + key.error()));
  // A second object carries the encrypted key, so the caller's `config` keeps its plain one. The
  // initializer is positional: its values must follow the field order of CustomOpenAIConfig.
  CustomOpenAIConfig stored{config.endpoint, std::move(*key), config.model, config.maxTokens, config.temperature,
                                 config.topP};
  std::string json = custom_openai_config_to_json(stored);
  // The model is bound to $1 for the new-row case alone. If row '1' exists with model "a" and a
  // configuration with model "b" is saved, the model column stays "a" and "b" is found just inside
  // the JSON.
  auto r = pool.execute(R"sql(
            INSERT INTO settings (id, provider, model, whisperModel, customOpenAIConfig)
            VALUES ('1', 'custom-openai', $1, 'large-v3', $2)
            ON CONFLICT(id) DO UPDATE SET
                customOpenAIConfig = excluded.customOpenAIConfig
            )sql",
                        config.model, json);
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<void, DatabaseError> SettingsRepository::save_transcript_config(const SqlitePool& pool,
                                                                              std::string_view provider,
                                                                              std::string_view model) {
  // This goes to `transcript_settings`, a separate table with its own row '1', so the summary
  // provider and model in `settings` are not affected.
  auto r = pool.execute(R"sql(
            INSERT INTO transcript_settings (id, provider, model)
            VALUES ('1', $1, $2)
            ON CONFLICT(id) DO UPDATE SET
                provider = excluded.provider,
                model = excluded.model
            )sql",
                        provider, model);
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<void, DatabaseError> SettingsRepository::save_model_config(const SqlitePool& pool,
                                                                         std::string_view provider,
                                                                         std::string_view model,
                                                                         std::string_view whisper_model,
                                                                         const std::optional<std::string>& ollama_endpoint) {
  // All four columns are overwritten together. The endpoint is not merged with the stored one, so
  // a caller that wants to keep it has to pass it again.
  auto r = pool.execute(R"sql(
            INSERT INTO settings (id, provider, model, whisperModel, ollamaEndpoint)
            VALUES ('1', $1, $2, $3, $4)
            ON CONFLICT(id) DO UPDATE SET
                provider = excluded.provider,
                model = excluded.model,
                whisperModel = excluded.whisperModel,
                ollamaEndpoint = excluded.ollamaEndpoint
            )sql",
                        provider, model, whisper_model, ollama_endpoint);
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<bool, DatabaseError> SettingsRepository::has_api_key(const SqlitePool& pool, std::string_view provider) {
  // Looks at the stored text without decrypting it, so a key counts as present even if it could
  // not be decrypted later. Each id occurs once in the table, so the first match settles the
  // answer.
  for (const auto& [id, column] : kKeyColumns) {
    if (id != provider) continue;
    auto value = read_row_one_text(pool, fmt::format("SELECT {} FROM settings WHERE id = '1' LIMIT 1", column), column);
    if (!value) return std::unexpected(value.error());
    return *value && !core::is_blank(**value);
  }
  if (provider == "custom-openai") {
    auto text = read_row_one_text(pool, "SELECT customOpenAIConfig FROM settings WHERE id = '1' LIMIT 1",
                                  "customOpenAIConfig");
    if (!text) return std::unexpected(text.error());
    if (!*text) return false;
    core::JsonReadOptions generic;
    // Repeated names in the stored object are tolerated here, so they do not turn a yes-or-no
    // question into an error.
    generic.reject_duplicate_keys = false;
    auto parsed = core::parse_json(**text, generic);
    if (!parsed) {
      return std::unexpected(DatabaseError::invalid_data("Invalid custom provider configuration: " + parsed.error().message));
    }
    if (!parsed->is_object()) return false;
    auto it = parsed->find("apiKey");
    // The tests run left to right: the string check must precede get<std::string>(), so that an
    // "apiKey" of null or a number answers false instead of being converted.
    return it != parsed->end() && it->is_string() && !core::is_blank(it->get<std::string>());
  }
  if (provider == "builtin-ai") return false;
  return std::unexpected(DatabaseError::invalid_data("Invalid provider"));
}

std::expected<std::optional<std::string>, DatabaseError> SettingsRepository::get_api_key(const SqlitePool& pool,
                                                                                        std::string_view provider) {
  // Column-backed providers are tried first; the two special ids are compared by name after that.
  // Unlike has_api_key, a blank key is not filtered out here.
  if (auto column = key_column(provider)) {
    auto value = read_row_one_text(pool, fmt::format("SELECT {} FROM settings WHERE id = '1' LIMIT 1", *column),
                                   *column);
    if (!value) return std::unexpected(value.error());
    return decrypt_and_wipe(std::move(*value));
  }
  if (provider == "builtin-ai") return std::optional<std::string>{};
  if (provider == "custom-openai") {
    auto config = get_custom_openai_config(pool);
    if (!config) return std::unexpected(config.error());
    if (!*config) return std::optional<std::string>{};
    // Just the key is moved out of the decrypted configuration. It may be absent, which tells the
    // caller that the configuration exists but has no key.
    return std::move((*config)->apiKey);
  }
  return std::unexpected(DatabaseError::invalid_data(fmt::format("Invalid provider: {}", provider)));
}

std::expected<void, DatabaseError> SettingsRepository::save_api_key(const SqlitePool& pool, std::string_view provider,
                                                                   std::string_view key) {
  // Ids without a column are settled before anything is encrypted. "custom-openai" is refused
  // because its key cannot be stored apart from the rest of its JSON.
  auto column = key_column(provider);
  if (!column) {
    if (provider == "builtin-ai") return {};
    if (provider == "custom-openai") {
      return std::unexpected(DatabaseError::invalid_data(
          "custom-openai provider should use save_custom_openai_config() instead of save_api_key()"));
    }
    return std::unexpected(DatabaseError::invalid_data(fmt::format("Invalid provider: {}", provider)));
  }
  // `key` is encrypted before the SQL is built, so only the encrypted form is bound. $1 appears
  // twice in the statement and stands for that one value in both the insert and the update branch.
  auto stored = encrypt_secret_for_storage(key);
  if (!stored) return std::unexpected(stored.error());
  // The column name comes from the fixed table above, written as a quoted identifier.
  auto r = pool.execute(fmt::format(R"sql(
            INSERT INTO settings (id, provider, model, whisperModel, "{0}")
            VALUES ('1', 'openai', 'gpt-4o-2024-11-20', 'large-v3', $1)
            ON CONFLICT(id) DO UPDATE SET
                "{0}" = $1
            )sql",
                                    *column),
                        *stored);
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<void, DatabaseError> SettingsRepository::delete_api_key(const SqlitePool& pool,
                                                                     std::string_view provider) {
  if (auto column = key_column(provider)) {
    // A plain UPDATE, not an upsert: removing a key must not create a row. With no row '1' it
    // matches nothing, and since the count is not looked at, that is still a success.
    auto r = pool.execute(fmt::format("UPDATE settings SET {} = NULL WHERE id = '1'", *column));
    if (!r) return std::unexpected(r.error());
    return {};
  }
  if (provider == "builtin-ai") return {};
  if (provider == "custom-openai") {
    // The key sits inside the JSON, so removal is a read, a change and a full write. An error
    // while reading or decrypting returns before the write and leaves the stored text alone.
    auto config = get_custom_openai_config(pool);
    if (!config) return std::unexpected(config.error());
    if (!*config) return {};
    // Wiping comes before reset(), which would otherwise release the plain text without clearing
    // it.
    platform::secure_zero((*config)->apiKey);
    (*config)->apiKey.reset();
    return save_custom_openai_config(pool, **config);
  }
  return std::unexpected(DatabaseError::invalid_data(fmt::format("Invalid provider: {}", provider)));
}

std::expected<std::optional<std::string>, DatabaseError> SettingsRepository::get_backend_auth_token(
    const SqlitePool& pool) {
  // The token is stored encrypted like the provider keys, hence the same read and decrypt path; a
  // missing row and a NULL both come back as nothing.
  auto value = read_row_one_text(pool, "SELECT backendAuthToken FROM settings WHERE id = '1' LIMIT 1",
                                 "backendAuthToken");
  if (!value) return std::unexpected(value.error());
  return decrypt_and_wipe(std::move(*value));
}

}  // namespace velmora::database

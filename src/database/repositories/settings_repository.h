// The settings rows: `settings` and `transcript_settings`, row id '1'.
//
// Every writer upserts row '1' with one statement that replaces only its own columns
// (and supplies fixed values for the required columns of a new row), so writers of
// different columns never undo each other. API keys are stored as stored secrets; the
// reads here hand them out as stored, except `get_custom_openai_config`, which decrypts
// its key through the installed secret codec.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "database/custom_openai_config.h"
#include "database/database_error.h"
#include "database/models.h"
#include "database/pool.h"

namespace velmora::database {

struct SettingsRepository {
  // The first row of `settings` in storage order (whatever its id), keys as stored.
  static std::expected<std::optional<Setting>, DatabaseError> get_settings(const SqlitePool& pool);

  // The custom endpoint configuration with its key in plain text; nothing when row '1'
  // or the column is missing. Errors: "Invalid JSON in customOpenAIConfig: {reader
  // text}", "secret encryption error: {store text}" (both invalid-data errors).
  static std::expected<std::optional<CustomOpenAIConfig>, DatabaseError> get_custom_openai_config(
      const SqlitePool& pool);

  // The summary system prompt, untrimmed; nothing when missing, NULL or blank.
  static std::expected<std::optional<std::string>, DatabaseError> get_summary_system_prompt(const SqlitePool& pool);

  // The user's default summary template id (`defaultTemplateId` of row '1'), untrimmed;
  // nothing when the row is missing, the value NULL or blank.
  static std::expected<std::optional<std::string>, DatabaseError> get_default_template_id(const SqlitePool& pool);

  // Set `defaultTemplateId` / `summarySystemPrompt` of row '1' to `value` (absent: NULL)
  // in one statement; a missing row is created with provider 'builtin-ai', model
  // 'gemma4:e2b' and whisperModel 'unused', an existing row changes only that column.
  static std::expected<void, DatabaseError> save_default_template_id(const SqlitePool& pool,
                                                                     const std::optional<std::string>& value);
  static std::expected<void, DatabaseError> save_summary_system_prompt(const SqlitePool& pool,
                                                                       const std::optional<std::string>& value);

  // Stores the configuration (its plain key encrypted; "" stays ""). A new row gets
  // provider 'custom-openai', the configuration's model and whisperModel 'large-v3'; an
  // existing row changes only customOpenAIConfig.
  static std::expected<void, DatabaseError> save_custom_openai_config(const SqlitePool& pool,
                                                                      const CustomOpenAIConfig& config);

  // Upserts provider and model of `transcript_settings`; the key columns stay.
  static std::expected<void, DatabaseError> save_transcript_config(const SqlitePool& pool, std::string_view provider,
                                                                   std::string_view model);

  // Upserts provider, model, whisperModel and ollamaEndpoint (absent clears it).
  static std::expected<void, DatabaseError> save_model_config(const SqlitePool& pool, std::string_view provider,
                                                              std::string_view model, std::string_view whisper_model,
                                                              const std::optional<std::string>& ollama_endpoint);

  // Whether the provider has a non-blank key; never decrypts. Providers: "openai",
  // "claude", "groq", "ollama", "openrouter", "custom-openai" (apiKey of the stored
  // configuration; "Invalid custom provider configuration: {}" when it is not JSON),
  // "builtin-ai" (always false). Any other id: "Invalid provider".
  static std::expected<bool, DatabaseError> has_api_key(const SqlitePool& pool, std::string_view provider);

  // The provider's key in plain text, exactly as stored or decrypted (not trimmed; ""
  // stays ""); nothing when row '1', the value or (for "custom-openai") the stored
  // configuration is missing. "builtin-ai" has no key and reads nothing; the five key
  // columns as for `has_api_key`; "custom-openai" through `get_custom_openai_config`,
  // whose errors are passed on. Errors: "Invalid provider: {provider}", "secret
  // encryption error: {store text}" (invalid-data errors). Callers wipe the key
  // (`platform::secure_zero`) once used.
  static std::expected<std::optional<std::string>, DatabaseError> get_api_key(const SqlitePool& pool,
                                                                             std::string_view provider);

  // Encrypts `key` (any text, blanks kept) and stores it in the provider's key column of
  // row '1'; a missing row is created with provider 'openai', model
  // 'gpt-4o-2024-11-20' and whisperModel 'large-v3' around it, an existing row changes
  // only that column. "builtin-ai" stores nothing and succeeds. Errors (invalid data):
  // "custom-openai provider should use save_custom_openai_config() instead of
  // save_api_key()", "Invalid provider: {provider}", "secret encryption error: {store
  // text}"; database errors as they come.
  static std::expected<void, DatabaseError> save_api_key(const SqlitePool& pool, std::string_view provider,
                                                         std::string_view key);

  // Removes the provider's key: its key column of row '1' set to NULL (no row: nothing
  // changes); "custom-openai": the stored configuration written back without "apiKey",
  // everything else kept (nothing stored: nothing written; the errors of reading and
  // writing it are passed on); "builtin-ai": nothing. Error: "Invalid provider: {}".
  static std::expected<void, DatabaseError> delete_api_key(const SqlitePool& pool, std::string_view provider);

  // The local back end's token (`backendAuthToken` of row '1') in plain text, "" kept;
  // nothing when the row or the value is missing. Errors: database errors, "secret
  // encryption error: {store text}". Callers wipe it once used.
  static std::expected<std::optional<std::string>, DatabaseError> get_backend_auth_token(const SqlitePool& pool);
};

}  // namespace velmora::database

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

#include "api/custom_openai_config.h"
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
  static std::expected<std::optional<api::CustomOpenAIConfig>, DatabaseError> get_custom_openai_config(
      const SqlitePool& pool);

  // The summary system prompt, untrimmed; nothing when missing, NULL or blank.
  static std::expected<std::optional<std::string>, DatabaseError> get_summary_system_prompt(const SqlitePool& pool);

  // Stores the configuration (its plain key encrypted; "" stays ""). A new row gets
  // provider 'custom-openai', the configuration's model and whisperModel 'large-v3'; an
  // existing row changes only customOpenAIConfig.
  static std::expected<void, DatabaseError> save_custom_openai_config(const SqlitePool& pool,
                                                                      const api::CustomOpenAIConfig& config);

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
};

}  // namespace velmora::database

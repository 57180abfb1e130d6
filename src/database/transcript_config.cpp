/*
 * Reads the stored transcription settings in two steps: one query fetches the row with provider
 * and model, a second one looks at the single key column that belongs to that provider. Of the
 * key, only whether it holds text reaches the result. Failures travel inside as DatabaseError and
 * become plain text, after being logged, in get_transcript_config.
 */
#include "database/transcript_config.h"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "core/unicode.h"
#include "database/database_error.h"
#include "database/row_decode.h"

namespace velmora::database {
namespace {

constexpr const char* kTranscriptConfigTarget = "app_lib::api::api";

// Provider -> the column holding its key. Column names come only from this table.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kTranscriptKeyColumns = {{
    {"groq", "groqApiKey"},
    {"openai", "openaiApiKey"},
    {"deepgram", "deepgramApiKey"},
    {"elevenLabs", "elevenLabsApiKey"},
}};

// A column name cannot be a bound parameter, so it is formatted into the SQL. It is taken from the
// table above and never from the provider text: "groq" gives SELECT groqApiKey, while "Groq"
// matches no entry and fails before a query is built.
std::expected<bool, DatabaseError> has_transcript_key(const SqlitePool& pool,
                                                                std::string_view provider) {
  // Must come before the lookup: this provider has no entry in the table and would otherwise fail
  // as invalid.
  if (provider == "parakeet") return false;
  std::optional<std::string_view> column;
  for (const auto& [name, col] : kTranscriptKeyColumns) {
    if (name == provider) column = col;
  }
  if (!column) return std::unexpected(DatabaseError::invalid_data("Invalid transcript provider"));
  const std::string sql = fmt::format("SELECT {} FROM transcript_settings WHERE id = '1' LIMIT 1", *column);
  auto row = pool.fetch_optional(sql);
  if (!row) return std::unexpected(row.error());
  // No row with id '1' means no key, which is not an error.
  if (!*row) return false;
  auto value = decode_optional_text(**row, *column);
  if (!value) return std::unexpected(value.error());
  // An absent, empty or blank value counts as no key, so a column holding only spaces gives false.
  return value->has_value() && !core::trim_unicode_white_space(**value).empty();
}

}  // namespace

TranscriptConfig default_transcript_config() { return TranscriptConfig{"parakeet", "parakeet-tdt-0.6b-v3-int8", false}; }

core::Json to_json(const TranscriptConfig& config) {
  core::Json json = core::Json::object();
  json["provider"] = config.provider;
  json["model"] = config.model;
  json["hasApiKey"] = config.has_api_key;
  return json;
}

std::expected<TranscriptConfig, std::string> get_transcript_config(const core::AppHandle& /*app*/,
                                                                   const AppState& state) {
  VL_INFO(kTranscriptConfigTarget, "api_get_transcript_config called (native)");
  const auto& pool = state.pool();
  // Keeps three outcomes apart: an error, an empty optional for a table without rows, and a filled
  // config whose has_api_key stays false until the second query has answered.
  auto read = [&]() -> std::expected<std::optional<TranscriptConfig>, DatabaseError> {
    auto row = pool.fetch_optional("SELECT * FROM transcript_settings LIMIT 1");
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<TranscriptConfig>{};
    // Every column of the row is read, as the record holds them all.
    for (std::string_view column : {"id", "whisperApiKey", "deepgramApiKey", "elevenLabsApiKey", "groqApiKey",
                                    "openaiApiKey"}) {
      // The values are dropped, but a column that does not decode fails the whole read.
      auto value = decode_optional_text(**row, column);
      if (!value) return std::unexpected(value.error());
    }
    auto provider = decode_text(**row, "provider");
    if (!provider) return std::unexpected(provider.error());
    auto model = decode_text(**row, "model");
    if (!model) return std::unexpected(model.error());
    return std::optional<TranscriptConfig>(TranscriptConfig{std::move(*provider), std::move(*model), false});
  };
  auto stored = read();
  if (!stored) {
    VL_ERROR(kTranscriptConfigTarget, "Failed to get transcript config: {}", stored.error().text());
    return std::unexpected(stored.error().text());
  }
  // The default goes back as it is, without a key lookup.
  if (!*stored) {
    VL_INFO(kTranscriptConfigTarget, "No transcript config found, returning default.");
    return default_transcript_config();
  }
  TranscriptConfig config = std::move(**stored);
  VL_INFO(kTranscriptConfigTarget, "Found transcript config: provider={}, model={}", config.provider, config.model);
  // A failed key check fails the whole call, so the caller can't mistake it for a provider without
  // a key.
  auto has_key = has_transcript_key(pool, config.provider);
  if (!has_key) {
    VL_ERROR(kTranscriptConfigTarget, "Failed to get transcript credential status for provider {}: {}", config.provider,
             has_key.error().text());
    return std::unexpected(has_key.error().text());
  }
  config.has_api_key = *has_key;
  VL_INFO(kTranscriptConfigTarget, "Successfully retrieved transcript config and credential status.");
  return config;
}

}  // namespace velmora::database

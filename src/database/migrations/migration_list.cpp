/*
 * Builds the schema as a chain of SQL scripts, each written against the tables that the earlier
 * ones leave behind. The scripts sit in one constant array, which compiled_migrations hands out
 * and run_migrations takes as its default list. There, a script whose version is not yet recorded
 * is run, and one that is recorded is only compared through migration_checksum. The digest covers
 * the raw string byte for byte, so even the line break after the opening delimiter, an indent or
 * an SQL comment counts as part of a released script.
 */
#include "database/migrations/migration_list.h"

#include <openssl/evp.h>

namespace velmora::database {
namespace {

// IF NOT EXISTS lets this script pass over tables that are already there, keeping their rows, but
// it does not compare columns: a table of the same name with another shape stays as it is. Tables
// that use meeting_id as primary key hold at most one row per meeting, while transcripts has its
// own id and can hold many.
constexpr std::string_view kInitialSchema = R"sql(
CREATE TABLE IF NOT EXISTS meetings (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS transcripts (
    id TEXT PRIMARY KEY,
    meeting_id TEXT NOT NULL,
    transcript TEXT NOT NULL,
    timestamp TEXT NOT NULL,
    summary TEXT,
    action_items TEXT,
    key_points TEXT,
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS summary_processes (
    meeting_id TEXT PRIMARY KEY,
    status TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    error TEXT,
    result TEXT,
    start_time TEXT,
    end_time TEXT,
    chunk_count INTEGER DEFAULT 0,
    processing_time REAL DEFAULT 0.0,
    metadata TEXT,
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS transcript_chunks (
    meeting_id TEXT PRIMARY KEY,
    meeting_name TEXT,
    transcript_text TEXT NOT NULL,
    model TEXT NOT NULL,
    model_name TEXT NOT NULL,
    chunk_size INTEGER,
    overlap INTEGER,
    created_at TEXT NOT NULL,
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS settings (
    id TEXT PRIMARY KEY,
    provider TEXT NOT NULL,
    model TEXT NOT NULL,
    whisperModel TEXT NOT NULL,
    groqApiKey TEXT,
    openaiApiKey TEXT,
    anthropicApiKey TEXT,
    ollamaApiKey TEXT
);

CREATE TABLE IF NOT EXISTS transcript_settings (
    id TEXT PRIMARY KEY,
    provider TEXT NOT NULL,
    model TEXT NOT NULL,
    whisperApiKey TEXT,
    deepgramApiKey TEXT,
    elevenLabsApiKey TEXT,
    groqApiKey TEXT,
    openaiApiKey TEXT
);
)sql";

// Rebuilds settings by copy, drop and rename. SELECT * yields the eight old columns in table order
// and NULL supplies the ninth value, so settings_new has to list the same eight first and
// openRouterApiKey last; values are matched by position, not by name. The old table must be
// dropped before the rename, because its name is still taken until then.
constexpr std::string_view kAddOpenRouterApiKey = R"sql(
PRAGMA foreign_keys = OFF;

CREATE TABLE IF NOT EXISTS settings_new (
    id TEXT PRIMARY KEY,
    provider TEXT NOT NULL,
    model TEXT NOT NULL,
    whisperModel TEXT NOT NULL,
    groqApiKey TEXT,
    openaiApiKey TEXT,
    anthropicApiKey TEXT,
    ollamaApiKey TEXT,
    openRouterApiKey TEXT
);

INSERT INTO settings_new SELECT *, NULL FROM settings;

DROP TABLE settings;

ALTER TABLE settings_new RENAME TO settings;

PRAGMA foreign_keys = ON;
)sql";

// Rows that exist already get NULL in these columns, which is why the matching record fields are
// optional. ADD COLUMN fails when the column exists, so this script relies on its recorded version
// to run only once.
constexpr std::string_view kAddAudioSyncFields = R"sql(
ALTER TABLE meetings ADD COLUMN folder_path TEXT;
ALTER TABLE transcripts ADD COLUMN audio_start_time REAL;
ALTER TABLE transcripts ADD COLUMN audio_end_time REAL;
ALTER TABLE transcripts ADD COLUMN duration REAL;
)sql";

constexpr std::string_view kAddOllamaEndpoint = R"sql(
ALTER TABLE settings ADD COLUMN ollamaEndpoint TEXT;
)sql";

// Existing summary rows start with NULL in both columns, meaning that no backup is stored for
// them.
constexpr std::string_view kAddSummaryBackup = R"sql(
ALTER TABLE summary_processes ADD COLUMN result_backup TEXT;
ALTER TABLE summary_processes ADD COLUMN result_backup_timestamp TEXT;
)sql";

constexpr std::string_view kAddCustomOpenAiConfig = R"sql(
ALTER TABLE settings ADD COLUMN customOpenAIConfig TEXT;
)sql";

constexpr std::string_view kAddSpeakerField = R"sql(
ALTER TABLE transcripts ADD COLUMN speaker TEXT;
)sql";

constexpr std::string_view kAddMeetingNotes = R"sql(
CREATE TABLE IF NOT EXISTS meeting_notes (
    meeting_id TEXT NOT NULL PRIMARY KEY,
    notes_markdown TEXT,
    notes_json TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_meeting_notes_meeting_id ON meeting_notes(meeting_id);
)sql";

constexpr std::string_view kAddGeminiApiKey = R"sql(
ALTER TABLE settings ADD COLUMN geminiApiKey TEXT;
)sql";

// SQLite accepts a new NOT NULL column only with a non-null default, so ledgerlyEnabled brings 0
// for the settings row already stored. The queue and the results are separate tables, each with
// one row per meeting; a queue row inserted with just meeting_id and created_at starts with 0
// attempts and both failure flags at 0.
constexpr std::string_view kAddLedgerlyIntegration = R"sql(
ALTER TABLE settings ADD COLUMN ledgerlyUrl TEXT;
ALTER TABLE settings ADD COLUMN ledgerlyApiKey TEXT;
ALTER TABLE settings ADD COLUMN ledgerlyEnabled INTEGER NOT NULL DEFAULT 0;

CREATE TABLE IF NOT EXISTS crm_upload_queue (
    meeting_id TEXT PRIMARY KEY,
    attempts INTEGER NOT NULL DEFAULT 0,
    last_attempt_at TEXT,
    last_error TEXT,
    next_retry_at TEXT,
    auth_failed INTEGER NOT NULL DEFAULT 0,
    failed_permanently INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS crm_upload_results (
    meeting_id TEXT PRIMARY KEY,
    uploaded_at TEXT NOT NULL,
    transcript_id TEXT,
    contact_id TEXT,
    deal_id INTEGER,
    appointment_id TEXT,
    match_method TEXT,
    raw_response TEXT,
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE
);
)sql";

constexpr std::string_view kAddCrmMeetingContactLinks = R"sql(
CREATE TABLE IF NOT EXISTS crm_meeting_contact_links (
    meeting_id TEXT PRIMARY KEY,
    contact_id TEXT NOT NULL,
    display_name TEXT,
    email TEXT,
    phone TEXT,
    company_name TEXT,
    selected_at TEXT NOT NULL,
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE
);
)sql";

// The default 'none' gives existing settings rows a valid mode, as the NOT NULL column requires;
// the other three stay NULL until something is written to them.
constexpr std::string_view kAddLedgerlySessionAuthMetadata = R"sql(
ALTER TABLE settings ADD COLUMN ledgerlyAuthMode TEXT NOT NULL DEFAULT 'none';
ALTER TABLE settings ADD COLUMN ledgerlyAccountEmail TEXT;
ALTER TABLE settings ADD COLUMN ledgerlyUserId TEXT;
ALTER TABLE settings ADD COLUMN ledgerlyTokenExpiresAt TEXT;
)sql";

constexpr std::string_view kAddBackendAuthToken = R"sql(
ALTER TABLE settings ADD COLUMN backendAuthToken TEXT;
)sql";

constexpr std::string_view kAddSummaryPromptSettings = R"sql(
ALTER TABLE settings ADD COLUMN summarySystemPrompt TEXT;
ALTER TABLE settings ADD COLUMN defaultTemplateId TEXT;
)sql";

// Attendees and extra_context default to an empty string instead of NULL, so SummaryContext can
// read them as plain text, while a NULL template_id stands for no template stored.
constexpr std::string_view kAddMeetingSummaryContext = R"sql(
CREATE TABLE IF NOT EXISTS meeting_summary_context (
    meeting_id TEXT NOT NULL PRIMARY KEY,
    attendees TEXT NOT NULL DEFAULT '',
    extra_context TEXT NOT NULL DEFAULT '',
    template_id TEXT,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE
);
)sql";

// The runner walks this array as it stands and does not sort it, so the order here is the order of
// execution. When adding an entry, raise the 15 as well: too many entries do not compile, but a
// size that is too large would leave a zeroed entry with version 0 and empty SQL. The description
// is stored with the applied version but is not compared later.
constexpr std::array<Migration, 15> kMigrations = {{
    {20250916100000, "initial schema", kInitialSchema},
    {20250920155811, "add openrouter api key", kAddOpenRouterApiKey},
    {20251006000000, "add audio sync fields", kAddAudioSyncFields},
    {20251010153942, "add ollama endpoint", kAddOllamaEndpoint},
    {20251101000000, "add summary backup", kAddSummaryBackup},
    {20251105120000, "add custom openai config", kAddCustomOpenAiConfig},
    {20251110000001, "add speaker field", kAddSpeakerField},
    {20251223000000, "add meeting notes", kAddMeetingNotes},
    {20251229000000, "add gemini api key", kAddGeminiApiKey},
    {20260504120000, "add ledgerly integration", kAddLedgerlyIntegration},
    {20260505140000, "add crm meeting contact links", kAddCrmMeetingContactLinks},
    {20260505183000, "add ledgerly session auth metadata", kAddLedgerlySessionAuthMetadata},
    {20260710000000, "add backend auth token", kAddBackendAuthToken},
    {20260729000000, "add summary prompt settings", kAddSummaryPromptSettings},
    {20260921000000, "add meeting summary context", kAddMeetingSummaryContext},
}};

}  // namespace

// The span points into a constant with static storage, so it stays valid for the whole run of the
// program.
std::span<const Migration> compiled_migrations() { return kMigrations; }

// SHA-384 gives 384 / 8 = 48 bytes, which is the array size and the length that a recorded
// checksum must have to match.
std::array<std::uint8_t, 48> migration_checksum(const Migration& migration) {
  std::array<std::uint8_t, 48> digest{};
  unsigned int len = 0;
  EVP_Digest(migration.sql.data(), migration.sql.size(), digest.data(), &len, EVP_sha384(), nullptr);
  return digest;
}

}  // namespace velmora::database

// The summary background task on a real database file, with language-model services
// on 127.0.0.1 and fake context lookups.
#include "summary/background_task.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "database/db_test_support.h"
#include "fake_provider.h"
#include "summary_run_fixture.h"

namespace velmora::summary {
namespace {

using database::testing::exec_or_fail;
using database::testing::LogCapture;
using database::testing::scalar_text;
using testing::chat_reply;
using testing::FakeProvider;
using testing::ScopedHostedBase;

using BackgroundTask = testing::SummaryRunTest;

// Each case sets the two fake context lookups, runs the task and reads the chosen threshold from
// the log. A looked-up size loses 300 tokens, so 8192 gives 7892 and 32768 gives 32468, while 200
// stops at 0 instead of wrapping round. A failed Ollama lookup gives 4000 as it stands; an unknown
// built-in model counts as 2048 and gives 1748; the hosted and custom providers use 100000.
TEST_F(BackgroundTask, ThresholdFollowsTheProviderAndTheContextLookups) {
  FakeProvider server;  // answers every chat request with "ok"
  ScopedHostedBase openai(network::HostedProvider::OpenAI, server.base_url());
  ScopedHostedBase groq(network::HostedProvider::Groq, server.base_url());
  set_setting("openaiApiKey = 'sk-1', groqApiKey = 'gk', ollamaEndpoint = '" + server.base_url() + "', "
              "customOpenAIConfig = '{\"endpoint\":\"" + server.base_url() + "\",\"model\":\"stored\"}'");
  struct Case {
    const char* provider;
    // Where a provider should not consult a lookup, its value is a small decoy: the openai case
    // offers 1 and 5, and using either would miss the expected 100000.
    std::expected<std::uint64_t, std::string> ollama;
    std::optional<std::uint64_t> builtin;
    std::string threshold_log;  // the processor's line naming the threshold
    std::string task_log;       // the task's own line, or ""
  };
  const Case cases[] = {
      {"ollama", 8192, {}, "threshold: 7892)", "✓ Using dynamic context for model-x: 8192 tokens (chunk size: 7892)"},
      {"ollama", 200, {}, "exceeds threshold: 0)", "✓ Using dynamic context for model-x: 200 tokens (chunk size: 0)"},
      {"ollama", std::unexpected("connection refused"), {}, "threshold: 4000)",
       "Failed to fetch context for model-x: connection refused. Using default 4000"},
      {"builtin-ai", 1, 32768, "threshold: 32468)", "✓ Using BuiltInAI context size: 32768 tokens (chunk size: 32468)"},
      {"local-llama", 1, std::nullopt, "threshold: 1748)", "Unknown model: model-x, using default 2048"},
      {"openai", 1, 5, "threshold: 100000)", ""},
      {"groq", std::unexpected("x"), 5, "threshold: 100000)", ""},
      {"custom-openai", 1, 5, "threshold: 100000)", "✓ Using custom OpenAI endpoint: " + server.base_url()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    start_row();
    LogCapture::get().clear();
    ollama_context = c.ollama;
    builtin_context = c.builtin;
    run(c.provider);
    EXPECT_EQ(logged(c.threshold_log), 1u);
    if (!c.task_log.empty()) {
      EXPECT_EQ(logged(c.task_log), 1u);
    }
    // The run has taken itself off the registry by the time it returns.
    EXPECT_FALSE(registry.contains("m"));
  }
  // The stored endpoint went to the lookup; the hosted and custom runs completed.
  EXPECT_EQ(ollama_endpoints, std::vector<std::string>(3, server.base_url()));
  // Read after the loop, so this is the state left by the last case, custom-openai.
  EXPECT_EQ(row("status"), "completed");
}

// These runs stop before the first model request: the provider name is checked first, then the key
// or the custom configuration. The row starts with a backup, and the failure must put it back as
// the result and clear it.
TEST_F(BackgroundTask, EarlyFailuresStoreTheirTextRestoreTheBackupAndLeaveNoEntry) {
  FakeProvider server;
  ScopedHostedBase openai(network::HostedProvider::OpenAI, server.base_url());
  struct Case {
    const char* provider;
    const char* settings;  // nullptr: no settings row
    std::string error;
  };
  // The name is taken as written: the leading blank in " openai" stays in the message, hence its
  // two spaces. "OpenAI" passes the provider check but is refused when its key is looked up. An
  // empty key counts as missing, and a key stored for openai does not serve claude.
  const Case cases[] = {
      {"gemini", nullptr, "Unsupported LLM provider: gemini"},
      {" openai", nullptr, "Unsupported LLM provider:  openai"},
      {"OpenAI", "openaiApiKey = 'sk'",
       "Failed to retrieve API key for OpenAI: encountered unexpected or invalid data: Invalid provider: OpenAI"},
      {"openai", nullptr, "API key not found for openai"},
      {"openai", "openaiApiKey = ''", "API key not found for openai"},
      {"claude", "openaiApiKey = 'sk'", "API key not found for claude"},
      {"custom-openai", "customOpenAIConfig = NULL", "Custom OpenAI provider selected but no configuration found"},
      {"custom-openai", "customOpenAIConfig = '{'",
       "Failed to retrieve custom OpenAI config: encountered unexpected or invalid data: Invalid JSON in "
       "customOpenAIConfig: EOF while parsing an object at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    // Settings from the previous case would otherwise remain, and a nullptr case needs the row to
    // be absent.
    exec_or_fail(pool, "DELETE FROM settings");
    if (c.settings) set_setting(c.settings);
    start_row();
    run(c.provider);
    EXPECT_EQ(row("status"), "failed");
    EXPECT_EQ(row("error"), c.error);
    EXPECT_EQ(row("result"), R"({"markdown":"previous"})");
    EXPECT_EQ(row("IFNULL(result_backup, 'none')"), "none");
    EXPECT_FALSE(registry.contains("m"));
    EXPECT_FALSE(registry.cancel_summary_generation("m"));
  }
  // Counted over the whole loop: not one case got as far as a request or an event.
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_TRUE(sink->events().empty());
}

TEST_F(BackgroundTask, KeysAndTheCustomEndpointReachTheRequest) {
  FakeProvider server;
  // The custom run below also stores this reply's text, so one scripted reply serves both runs.
  // The heading is cut before storing, which leaves "Summary text".
  server.script({{200, chat_reply("# Title\n\nSummary text")}});
  ScopedHostedBase openai(network::HostedProvider::OpenAI, server.base_url());
  // A key of blanks is a key.
  set_setting("openaiApiKey = '  '");
  run("openai", "gpt-x");
  EXPECT_EQ(row("status"), "completed");
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/v1/chat/completions");
  EXPECT_TRUE(server.requests()[0].has_header("Authorization"));

  // The custom endpoint: the run's model, the stored options, no key.
  set_setting("customOpenAIConfig = '{\"endpoint\":\"" + server.base_url() +
              "/v1\",\"model\":\"stored-model\",\"maxTokens\":512,\"temperature\":0.5}'");
  start_row();
  run("custom-openai", "run-model");
  EXPECT_EQ(row("status"), "completed");
  ASSERT_EQ(server.request_count(), 2u);
  const auto custom = server.requests()[1];
  // The stored endpoint already ends in /v1, so just /chat/completions is added to it.
  EXPECT_EQ(custom.path, "/v1/chat/completions");
  // The bound is 7 characters, so "Bearer" passes with or without its trailing blank, while a key
  // of one character would make 8.
  EXPECT_LE(custom.header("Authorization").size(), std::string("Bearer ").size());  // the empty key
  auto body = core::parse_json(custom.body).value();
  EXPECT_EQ(body["model"], "run-model");
  EXPECT_EQ(body["max_tokens"], 512);
  EXPECT_EQ(body["temperature"], 0.5);
  // The stored configuration has no top_p, and the request leaves the field out instead of sending
  // null.
  EXPECT_FALSE(body.contains("top_p"));
  EXPECT_EQ(row("result"), R"({"markdown":"Summary text"})");
  EXPECT_EQ(row("chunk_count"), "1");
  EXPECT_EQ(row("IFNULL(error, 'none') || IFNULL(result_backup, 'none')"), "nonenone");
}

// An answer of nothing is still a result once chunks were processed, so the run completes and
// stores an empty markdown.
TEST_F(BackgroundTask, ChunkedBuiltInRunReportsProgressAndStoresAnEmptyReport) {
  builtin_context = 1300;  // threshold 1000: chunks of 700 tokens
  builtin_answer = "";
  // At about 0.35 tokens a character, 3000 characters make about 1050 tokens, just over the
  // threshold of 1000, so the text is split. A chunk of 700 tokens covers about 2000 characters,
  // which gives two chunks.
  run("builtin-ai", "gemma3:1b", std::string(3000, 'a'));
  EXPECT_EQ(row("status"), "completed");
  EXPECT_EQ(row("result"), R"({"markdown":""})");
  EXPECT_EQ(row("chunk_count"), "2");
  EXPECT_EQ(builtin_calls.size(), 4u);  // two chunks, the combination, the report
  EXPECT_EQ(builtin_calls[0], (dir.path() / "data").string() + " gemma3:1b");

  // Events are compared as text, which fixes the order of the keys as well as their values. Chunk
  // indexes start at 1; the final step appears twice, as many times as there are calls after the
  // chunks, with index equal to total.
  std::vector<std::string> payloads;
  for (const auto& e : sink->events_named("summary-progress")) payloads.push_back(core::dump_json(e.payload));
  EXPECT_EQ(payloads, (std::vector<std::string>{
                          R"({"meeting_id":"m","step":"chunk","index":1,"total":2})",
                          R"({"meeting_id":"m","step":"chunk","index":2,"total":2})",
                          R"({"meeting_id":"m","step":"final","index":2,"total":2})",
                          R"({"meeting_id":"m","step":"final","index":2,"total":2})",
                      }));
}

// Calls the recording step directly with a made-up outcome, so no model or processor takes part.
TEST_F(BackgroundTask, OutcomesOfTheProcessorAreStoredAsTheyShould) {
  using testing::cancellation;
  using testing::failure;
  using testing::time_out;
  struct Case {
    const char* name;
    std::expected<MeetingSummary, SummaryError> outcome;
    std::string status;
    std::string error;
    std::string result;
  };
  // Empty text is judged by its chunk count: with two chunks it is a completed empty summary, with
  // none a failure. A cancellation stores one fixed text and drops its own; a failure or a
  // time-out keeps its text word for word.
  const Case cases[] = {
      {"completed", MeetingSummary{"Body with \"quotes\"", 3}, "completed", "NULL",
       R"({"markdown":"Body with \"quotes\""})"},
      {"empty text, two chunks", MeetingSummary{"", 2}, "completed", "NULL", R"({"markdown":""})"},
      {"empty text, no chunk", MeetingSummary{"", 0}, "failed", "Summary generation failed: No content was processed.",
       R"({"markdown":"previous"})"},
      {"cancelled", cancellation("final report: Summary generation was cancelled"), "cancelled",
       "Generation was cancelled by user", R"({"markdown":"previous"})"},
      {"cancelled, whatever its text", cancellation("Stopped"), "cancelled", "Generation was cancelled by user",
       R"({"markdown":"previous"})"},
      // Only the kind makes a cancellation: words in a failure's text do not.
      {"failed with the word", failure("Failed to load template 'cancelled': not found"), "failed",
       "Failed to load template 'cancelled': not found", R"({"markdown":"previous"})"},
      {"canceled", failure("request canceled"), "failed", "request canceled", R"({"markdown":"previous"})"},
      {"timed out", time_out("chunk 1 of 2: LLM request timed out after 300 seconds"), "failed",
       "chunk 1 of 2: LLM request timed out after 300 seconds", R"({"markdown":"previous"})"},
      {"other error", failure("final report: HTTP 500"), "failed", "final report: HTTP 500",
       R"({"markdown":"previous"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_row();
    // Makes the current result differ from the backup. "previous" can then come back only by a
    // restore, not because the row was left alone.
    exec_or_fail(pool, R"sql(UPDATE summary_processes SET result = '{"markdown":"in progress"}')sql");
    SummaryRunInputs in{"m", "t", "openai", "x", "", "", "standard_meeting", true, run_started};
    record_summary_outcome(environment(), in, backends, c.outcome, 1.25);
    EXPECT_EQ(row("status"), c.status);
    EXPECT_EQ(row("IFNULL(error, 'NULL')"), c.error);
    EXPECT_EQ(row("result"), c.result);
    EXPECT_EQ(row("IFNULL(result_backup, 'NULL')"), "NULL");
    // SQL compares the two columns and answers 1 when both carry the same time.
    EXPECT_EQ(row("end_time = updated_at"), "1");
    // A failed case may hold an error instead of a summary, and then there is no chunk_count to
    // read.
    if (c.status == "completed") {
      EXPECT_EQ(row("processing_time"), "1.250000");
      EXPECT_EQ(row("chunk_count"), std::to_string(c.outcome->chunk_count));
    }
  }
}

// Through the whole run: the built-in engine's kind decides the stored outcome, and a
// missing template whose name holds the word fails the run.
TEST_F(BackgroundTask, TheErrorsKindNotItsWordsDecidesACancellation) {
  struct Case {
    const char* name;
    std::expected<std::string, SummaryError> answer;
    std::string template_id;
    std::string row;
  };
  // The engine's answers pass through the processor, which puts "final report: " before a
  // failure's text; a cancellation loses its text for the fixed one. In the last case the engine
  // would answer normally, so the failure can come from the template alone.
  const Case cases[] = {
      {"engine cancelled", testing::cancellation("Stopped"), "standard_meeting",
       R"(cancelled|Generation was cancelled by user)"},
      {"engine failed", testing::failure("Generation failed: request cancelled by the helper"), "standard_meeting",
       R"(failed|final report: Generation failed: request cancelled by the helper)"},
      {"engine timed out", testing::time_out("Summary generation timed out after 15 minutes."), "standard_meeting",
       R"(failed|final report: Summary generation timed out after 15 minutes.)"},
      {"missing template", "# Weekly", "cancelled",
       R"(failed|Failed to load template 'cancelled': Template 'cancelled' not found. Available templates: )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_row();
    builtin_answer = c.answer;
    auto in = inputs("builtin-ai", "gemma3:1b");
    in.template_id = c.template_id;
    process_transcript_background(environment(), in, backends, registry);
    // Just the start is compared, because the last message goes on with the list of available
    // templates.
    EXPECT_EQ(row("status || '|' || error").substr(0, c.row.size()), c.row);
    EXPECT_EQ(row("result"), R"({"markdown":"previous"})");
  }
}

TEST_F(BackgroundTask, AFailedHeaderStepNeverFailsTheRun) {
  // The template lookup fails after the processor: no header, the text is still stored.
  int lookups = 0;
  backends.get_template = [&](const std::string& id) -> std::expected<Template, std::string> {
    if (++lookups > 1) return std::unexpected("gone");
    return get_template(id, folders);
  };
  // An unknown model falls back to 2048 tokens, ample for this short text to go through in one
  // piece.
  builtin_context = std::nullopt;
  SummaryRunInputs in{"m", "Short text.", "builtin-ai", "gemma3:1b", "", "", "standard_meeting", false, run_started};
  process_transcript_background(environment(), in, backends, registry);
  // The run completes and the meeting still takes its name: the failure costs the header and
  // nothing else checked here.
  EXPECT_EQ(row("status"), "completed");
  EXPECT_EQ(row("result"), R"({"markdown":"Notes"})");
  EXPECT_EQ(scalar_text(pool, "SELECT title FROM meetings WHERE id = 'm'"), "Weekly");
}

// A first summary's heading names the meeting once its outcome is stored; a rename the
// database refuses is logged, and the summary is stored all the same.
TEST_F(BackgroundTask, AFirstSummaryNamesTheMeetingWithItsOutcome) {
  struct Case {
    const char* name;
    bool refused;
    std::string title;
  };
  const Case cases[] = {
      {"renamed", false, "Weekly Sync"},
      {"rename refused", true, "Old title"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The trigger must go first, or one left by an earlier case would refuse the reset of the
    // title.
    exec_or_fail(pool, "DROP TRIGGER IF EXISTS refuse_rename; UPDATE meetings SET title = 'Old title'");
    if (c.refused) {
      exec_or_fail(pool, R"sql(
        CREATE TRIGGER refuse_rename BEFORE UPDATE OF title ON meetings
        BEGIN SELECT RAISE(ABORT, 'rename refused'); END;
      )sql");
    }
    start_row(false);
    LogCapture::get().clear();
    SummaryRunInputs in{"m", "t", "openai", "x", "", "", "standard_meeting", false, run_started};
    record_summary_outcome(environment(), in, backends, MeetingSummary{"# Weekly Sync\n\nBody", 1}, 1.0);
    EXPECT_EQ(row("status || '|' || result"), R"(completed|{"markdown":"Body"})");
    EXPECT_EQ(scalar_text(pool, "SELECT title FROM meetings WHERE id = 'm'"), c.title);
    log::flush();
    EXPECT_EQ(logged("Updating meeting name to 'Weekly Sync' for meeting_id: m"), 1u);
    EXPECT_EQ(logged("Failed to update meeting name for m: "), c.refused ? 1u : 0u);
    EXPECT_EQ(logged("rename refused"), c.refused ? 1u : 0u);
    EXPECT_EQ(logged("Summary saved successfully for meeting_id: m"), 1u);
  }
}

// A meeting deleted while its run went on: no row changes, and the log says so instead
// of reporting a saved summary.
TEST_F(BackgroundTask, AMeetingDeletedDuringItsRunIsReportedGone) {
  struct Case {
    const char* name;
    std::expected<MeetingSummary, SummaryError> outcome;
    std::string gone;
    std::string not_logged;
  };
  const Case cases[] = {
      {"completed", MeetingSummary{"Body", 1}, "Summary not saved for meeting_id: m: the run was cancelled or its meeting deleted meanwhile",
       "Summary completed and backup cleared for meeting_id: m"},
      {"failed", testing::failure("final report: HTTP 500"),
       "Failure not recorded for meeting_id: m: the run was cancelled or its meeting deleted meanwhile",
       "Summary generation failed and backup restored for meeting_id: m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts back the meeting the previous case deleted, so that each case starts from an existing
    // meeting and loses it after its summary row is there.
    exec_or_fail(pool, "DELETE FROM meetings; INSERT INTO meetings (id, title, created_at, updated_at) VALUES "
                       "('m', 'Old title', '2025-03-05T08:05:00+00:00', '2025-03-05T08:05:00+00:00')");
    start_row();
    exec_or_fail(pool, "DELETE FROM meetings WHERE id = 'm'");
    LogCapture::get().clear();
    SummaryRunInputs in{"m", "t", "openai", "x", "", "", "standard_meeting", true, run_started};
    record_summary_outcome(environment(), in, backends, c.outcome, 1.0);
    EXPECT_EQ(logged(c.gone), 1u);
    EXPECT_EQ(logged(c.not_logged), 0u);
    EXPECT_EQ(logged("Summary saved successfully for meeting_id: m"), 0u);
    // The summary row went with its meeting, and recording the outcome must not create it anew.
    EXPECT_EQ(scalar_text(pool, "SELECT COUNT(*) FROM summary_processes"), "0");
  }
}

// A run that throws, wherever between its registration and its end, still gives the
// registration up: the meeting can be summarised again.
TEST_F(BackgroundTask, ARunThatThrowsGivesUpItsRegistration) {
  FakeProvider server;
  set_setting("ollamaEndpoint = '" + server.base_url() + "'");
  struct Case {
    const char* name;
    int throwing_lookup;  // 0: the context lookup; n: the n-th template lookup
  };
  const Case cases[] = {
      {"preparing the run", 0},
      {"in the processor", 1},
      {"finishing the text", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_row();
    // Counted from 1, so the case with 0 matches no template lookup and throws from the context
    // lookup instead.
    int lookups = 0;
    backends.fetch_ollama_context_size = [&](const std::optional<std::string>&, const std::string&) {
      if (c.throwing_lookup == 0) throw std::runtime_error("lookup broke");
      return std::expected<std::uint64_t, std::string>(8192);
    };
    backends.get_template = [&](const std::string& id) {
      if (++lookups == c.throwing_lookup) throw std::runtime_error("template broke");
      return get_template(id, folders);
    };
    // The exception still reaches the caller: the run gives up its registration without swallowing
    // the error.
    EXPECT_THROW(run("ollama"), std::runtime_error);
    EXPECT_FALSE(registry.contains("m"));
    EXPECT_TRUE(registry.register_cancellation_token("m").has_value());  // and gone again with its ticket
  }
}

// A model whose context leaves no room for a chunk: the run fails before any request,
// naming the context size; a context just large enough chunks.
TEST_F(BackgroundTask, AContextTooSmallForAnyChunkFailsAtOnceNamingIt) {
  FakeProvider server;
  set_setting("ollamaEndpoint = '" + server.base_url() + "'");
  // The threshold takes 300 tokens off the context and the chunk size 300 more, so 600 leaves 0.
  // The 2999 characters, about 1050 tokens, exceed the threshold of 300 and would have to be
  // split.
  ollama_context = 600;
  run("ollama", "tiny-model", std::string(2999, 'a'));
  EXPECT_EQ(row("status"), "failed");
  EXPECT_EQ(row("error"),
            "The context size of model tiny-model (600 tokens) is too small to summarize this transcript in parts; "
            "a model with a context size above 600 tokens is needed");
  EXPECT_EQ(row("result"), R"({"markdown":"previous"})");
  EXPECT_EQ(server.request_count(), 0u);

  start_row();
  ollama_context = 650;  // chunks of 50 tokens (143 characters)
  run("ollama", "tiny-model", std::string(2999, 'a'));
  EXPECT_EQ(row("status"), "completed");
  // 2 × 2999 / 143 + 1 chunks at most, each one request, then the combination and the report.
  EXPECT_LE(server.request_count(), 2 * 2999 / 143 + 1 + 2);
  // The lower bound is 2999 / 143 = 20 chunks, then the combination and the report: 22 requests.
  // The upper bound above comes to 41 + 1 + 2 = 44, which leaves room for chunks that advance by
  // less than their full length.
  EXPECT_GE(server.request_count(), 2999 / 143 + 2);
}

}  // namespace
}  // namespace velmora::summary

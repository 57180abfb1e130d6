// A summary run's world for one test: a real database file with the meeting "m" and
// its pending run (previous result kept as the backup), a registry of its own, and
// stand-ins for the built-in model, the templates and the context lookups.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/db_test_support.h"
#include "database/repositories/summary_repository.h"
#include "database/repositories/transcript_chunk_repository.h"
#include "network/secure_http.h"
#include "summary/background_task.h"
#include "summary/templates/loader.h"
#include "summary_errors.h"

namespace velmora::summary::testing {

using database::testing::exec_or_fail;
using database::testing::LogCapture;
using database::testing::scalar_text;

class SummaryRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::get().clear();
    exec_or_fail(pool, R"sql(
      INSERT INTO meetings (id, title, created_at, updated_at)
      VALUES ('m', 'Old title', '2025-03-05T08:05:00+00:00', '2025-03-05T08:05:00+00:00');
    )sql");
    start_row();
    backends.llm.http = &http;
    backends.llm.generate_builtin = [this](const std::filesystem::path& dir, const std::string& model,
                                           const std::string&, const std::string&,
                                           std::stop_token) -> std::expected<std::string, SummaryError> {
      builtin_calls.push_back(dir.string() + " " + model);
      return builtin_answer;
    };
    backends.get_template = [this](const std::string& id) { return get_template(id, folders); };
    backends.fetch_ollama_context_size = [this](const std::optional<std::string>& endpoint, const std::string&) {
      ollama_endpoints.push_back(endpoint.value_or("<default>"));
      return ollama_context;
    };
    backends.builtin_context_size = [this](const std::string&) { return builtin_context; };
  }

  // A pending run whose previous result is kept as its backup (a first summary's run
  // without `previous`: no result, no backup), with its input row; `run_started` is its
  // mark.
  void start_row(bool previous = true) {
    exec_or_fail(pool, "DELETE FROM summary_processes");
    auto started = database::SummaryRepository::create_or_reset_process(pool, "m");
    ASSERT_TRUE(started.has_value());
    run_started = *started;
    if (previous) {
      exec_or_fail(pool, R"sql(UPDATE summary_processes SET result = '{"markdown":"previous"}',
                               result_backup = '{"markdown":"previous"}')sql");
    }
    ASSERT_TRUE(
        database::TranscriptChunkRepository::save_transcript_data(pool, "m", "t", "p", "n", 40000, 1000).has_value());
  }

  // The inputs of the pending run, as its start hands them over.
  SummaryRunInputs inputs(const std::string& provider, const std::string& model = "model-x",
                          std::string text = "Hello there.", bool had_previous_summary = true) const {
    return SummaryRunInputs{"m",  std::move(text),    provider,  model, "Ann", "", "standard_meeting",
                            had_previous_summary, run_started};
  }
  void run(const std::string& provider, const std::string& model = "model-x", std::string text = "Hello there.") {
    process_transcript_background(environment(), inputs(provider, model, std::move(text)), backends, registry);
  }
  SummaryRunEnvironment environment() const { return SummaryRunEnvironment{pool, sink, paths}; }
  std::string row(const std::string& column) {
    return scalar_text(pool, "SELECT " + column + " FROM summary_processes WHERE meeting_id = 'm'");
  }
  void set_setting(const std::string& assignments) {
    exec_or_fail(pool, "INSERT INTO settings (id, provider, model, whisperModel) VALUES ('1', 'p', 'm', 'w') "
                       "ON CONFLICT(id) DO NOTHING; UPDATE settings SET " + assignments + " WHERE id = '1'");
  }
  std::size_t logged(const std::string& text) { return LogCapture::get().count(text); }

  velmora::testing::TempDir dir;
  database::SqlitePool pool = database::testing::open_test_database(dir.path());
  core::AppPaths paths = core::AppPaths::rooted_at(dir.path() / "data");
  std::shared_ptr<core::RecordingEventSink> sink = std::make_shared<core::RecordingEventSink>();
  network::SecureHttpState http;
  TemplateFolders folders{std::nullopt};
  SummaryCancellationRegistry registry;
  SummaryBackends backends;
  std::string run_started;

  std::vector<std::string> builtin_calls;
  std::expected<std::string, SummaryError> builtin_answer = "# Weekly\n\nNotes";
  std::vector<std::string> ollama_endpoints;
  std::expected<std::uint64_t, std::string> ollama_context = 8192;
  std::optional<std::uint64_t> builtin_context = 32768;
};

}  // namespace velmora::summary::testing

// Pieces of the import and retranscription tests: a scripted speech engine, spoken
// phrases and silence made by espeak-ng and ffmpeg at test time, and a real database.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/batch/batch_engine.h"
#include "audio/batch/batch_job.h"
#include "audio/batch/batch_services.h"
#include "audio/log_capture.h"
#include "audio/recording_flag.h"
#include "audio/saving/saver_test_support.h"
#include "core/app_handle.h"
#include "core/events.h"
#include "database/app_state.h"
#include "database/db_test_support.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace velmora::testing {

// An engine that answers from a script: the text of call k (counted from 0) is
// texts[k] (the last one again once the list runs out), call `fail_on` fails with
// "scripted failure", and `on_call` runs before each answer.
class ScriptedEngine final : public audio::BatchEngine {
 public:
  std::vector<std::string> texts = {"words"};
  std::optional<std::size_t> fail_on;
  std::function<void(std::size_t call)> on_call;
  std::optional<std::string> loaded;
  std::optional<std::string> discovery_error;
  std::optional<std::string> load_error;

  std::optional<std::string> current_model() override {
    std::lock_guard lock(mutex_);
    return loaded;
  }
  std::expected<void, std::string> discover() override {
    std::lock_guard lock(mutex_);
    ++discoveries;
    if (discovery_error) return std::unexpected(*discovery_error);
    return {};
  }
  std::expected<void, std::string> load(std::string_view model_id) override {
    std::lock_guard lock(mutex_);
    loads.emplace_back(model_id);
    if (load_error) return std::unexpected(*load_error);
    loaded = std::string(model_id);
    return {};
  }
  std::expected<std::string, std::string> transcribe(std::vector<float> samples) override {
    std::size_t call = 0;
    {
      std::lock_guard lock(mutex_);
      call = sample_counts.size();
      sample_counts.push_back(samples.size());
    }
    if (on_call) on_call(call);
    if (fail_on && *fail_on == call) return std::unexpected(std::string("scripted failure"));
    return texts.empty() ? std::string() : texts[std::min(call, texts.size() - 1)];
  }
  // Holds are counted; an unload while one is held keeps the model, as the real engine does.
  audio::BatchEngineHold hold(std::string_view user, std::string_view model_id) override {
    std::lock_guard lock(mutex_);
    holders.push_back(std::string(user) + " / " + std::string(model_id));
    ++held;
    return std::shared_ptr<void>(nullptr, [this](void*) {
      std::lock_guard lock(mutex_);
      --held;
    });
  }
  std::optional<std::string> unload() override {
    std::lock_guard lock(mutex_);
    if (held > 0) return std::string("a holder");
    ++unloads;
    loaded.reset();
    return std::nullopt;
  }

  std::size_t calls() const {
    std::lock_guard lock(mutex_);
    return sample_counts.size();
  }

  int discoveries = 0;
  int unloads = 0;
  int held = 0;                      // holds alive now
  std::vector<std::string> holders;  // every hold taken: "user / model"
  std::vector<std::string> loads;
  std::vector<std::size_t> sample_counts;

 private:
  mutable std::mutex mutex_;
};

// Services over `engine` (null: the empty engine slot), real decoding and the embedded
// speech detector, meetings created under `recordings`.
inline audio::BatchServices scripted_services(std::shared_ptr<ScriptedEngine> engine,
                                              const std::filesystem::path& recordings = {}) {
  audio::BatchServices services;
  services.engines = [engine]() -> std::shared_ptr<audio::BatchEngine> { return engine; };
  services.decode.ffmpeg_finder = real_ffmpeg_finder();
  services.recordings_folder = recordings;
  return services;
}

// A spoken phrase as a WAV file (espeak-ng's own rate).
inline std::filesystem::path spoken_phrase(const std::filesystem::path& out, const std::string& text) {
  auto r = run_process({"espeak-ng", "-v", "en-us", "-s", "160", "-w", out.string(), text});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return out;
}

// One second of silence, each phrase followed by 2.5 s of silence, padded with silence
// to at least `min_seconds`; encoded with `encode` (codec options) into `out`.
inline std::filesystem::path speech_file(const std::filesystem::path& out, const std::vector<std::string>& phrases,
                                         const std::vector<std::string>& encode, double min_seconds = 0.0) {
  std::vector<std::string> argv = {real_ffmpeg().string(), "-nostdin", "-v", "error"};
  std::string graph;
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    auto wav = out.parent_path() / (".phrase" + std::to_string(i) + ".wav");
    spoken_phrase(wav, phrases[i]);
    argv.insert(argv.end(), {"-i", wav.string()});
    graph += "[" + std::to_string(i) + ":a]aresample=44100,apad=pad_dur=2.5[p" + std::to_string(i) + "];";
  }
  for (std::size_t i = 0; i < phrases.size(); ++i) graph += "[p" + std::to_string(i) + "]";
  graph += "concat=n=" + std::to_string(phrases.size()) + ":v=0:a=1,adelay=1000:all=1";
  if (min_seconds > 0.0) graph += ",apad=whole_dur=" + std::to_string(min_seconds);
  graph += "[s]";
  argv.insert(argv.end(), {"-filter_complex", graph, "-map", "[s]"});
  argv.insert(argv.end(), encode.begin(), encode.end());
  argv.insert(argv.end(), {"-y", out.string()});
  auto r = run_process(argv);
  EXPECT_EQ(r.exit_status, 0) << out << ": " << r.err;
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    std::filesystem::remove(out.parent_path() / (".phrase" + std::to_string(i) + ".wav"));
  }
  return out;
}

// `seconds` of digital silence at 44.1 kHz, encoded with `encode`.
inline std::filesystem::path silent_file(const std::filesystem::path& out, double seconds,
                                         const std::vector<std::string>& encode) {
  std::vector<std::string> argv = {real_ffmpeg().string(), "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                   "anullsrc=r=44100:cl=mono", "-t", std::to_string(seconds)};
  argv.insert(argv.end(), encode.begin(), encode.end());
  argv.insert(argv.end(), {"-y", out.string()});
  auto r = run_process(argv);
  EXPECT_EQ(r.exit_status, 0) << out << ": " << r.err;
  return out;
}

// An application handle with a real database file (registered as AppState) and an event
// recorder.
struct BatchApp {
  explicit BatchApp(const std::filesystem::path& dir) {
    app.paths = core::AppPaths::rooted_at(dir / "data");
    app.events = events;
    pool.emplace(database::testing::open_test_database(dir));
    database::manage_app_state(app, database::DatabaseManager(*pool));
  }
  ~BatchApp() { pool->close(); }

  std::string scalar(const std::string& sql) { return database::testing::scalar_text(*pool, sql); }
  void exec(const std::string& sql) { database::testing::exec_or_fail(*pool, sql); }

  // The names of the events sent so far, with the stage for progress events
  // ("import-progress:vad").
  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& e : events->events()) {
      names.push_back(e.payload.contains("stage") ? e.name + ":" + e.payload["stage"].get<std::string>() : e.name);
    }
    return names;
  }

  core::AppHandle app;
  std::shared_ptr<core::RecordingEventSink> events = std::make_shared<core::RecordingEventSink>();
  std::optional<database::SqlitePool> pool;
};

// Clears the process-wide flags an earlier test may have left set: the batch job's
// (import and retranscription, running and cancel requested) and the recording one.
inline void clear_batch_flags() {
  audio::IMPORT_IN_PROGRESS = false;
  audio::IMPORT_CANCEL_REQUESTED = false;
  audio::RETRANSCRIPTION_IN_PROGRESS = false;
  audio::RETRANSCRIPTION_CANCEL_REQUESTED = false;
  audio::IS_RECORDING = false;
}

// What the import and retranscription tests start from: a scratch folder, the captured
// log, an application over a real database, a scripted engine, services over it that
// make new meetings under `recordings`, and the folder of a stored meeting.
struct BatchRig {
  // Creates `meeting_folder` and the row of meeting "meeting-1" ("Standup") that names
  // it; `more_sql` (further statements) runs after it.
  void add_standup_meeting(const std::string& more_sql = "") {
    std::filesystem::create_directories(meeting_folder);
    batch.exec("INSERT INTO meetings (id, title, created_at, updated_at, folder_path) VALUES ('meeting-1', 'Standup', "
               "'2025-03-07T09:15:00+00:00', '2025-03-07T09:15:00+00:00', '" + meeting_folder.string() + "');" +
               more_sql);
  }

  // The last event sent once a task has run to its end (a failure, and an empty event,
  // when none was).
  core::RecordingEventSink::Event last_event() const {
    auto all = batch.events->events();
    EXPECT_FALSE(all.empty());
    return all.empty() ? core::RecordingEventSink::Event{} : all.back();
  }

  TempDir dir;
  LogCapture logs;
  BatchApp batch{dir.path()};
  std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
  std::filesystem::path recordings = dir.path() / "recordings";
  std::filesystem::path meeting_folder = recordings / "Standup_2025-03-07_09-15";
  audio::BatchServices services = scripted_services(engine, recordings);
};

}  // namespace velmora::testing

// Built-in model downloads and imports through their commands, against an HTTPS model
// host on 127.0.0.1, with the download-progress events they send.
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "models/verification_cache.h"
#include "summary/summary_engine/model_host_fixture.h"
#include "support/gate.h"

namespace velmora::summary_engine {
namespace {

using namespace testing;

// The "error: " prefix belongs to the way the fixture shows a command's failure. Tests that call
// the manager directly compare the text without it.
constexpr const char* kCancelled = "error: CANCELLED: Model download cancelled by user";
constexpr const char* kRefusedImport =
    "error: Cancel the model download and wait for it to stop before importing a file.";

// Keys come in the object's own order and are compared as a list, so the tests fix the order of
// the fields as well as their names.
std::vector<std::string> keys_of(const core::Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// The name must be in the catalogue: the looked-up record is dereferenced without a check.
std::string status_of(ModelManager& manager, const std::string& name) {
  return core::dump_json(core::Json(manager.get_model_info(name)->status));
}

// Waits until a "downloading" event for `model` reports bytes.
bool transfer_started(RecordingSink& sink, const std::string& model) {
  // The status is tested before downloaded_mb because a "cancelled" event has no such field.
  // Waiting for a figure above 0 proves that bytes have arrived and not merely that the download
  // was announced.
  return sink.wait_for([&] {
    for (const auto& e : sink.events("builtin-ai-download-progress")) {
      if (e["model"] == model && e["status"] == "downloading" && e["downloaded_mb"].get<double>() > 0) return true;
    }
    return false;
  });
}

// Percent is truncated and capped at 100, and sizes are in units of 1,048,576 bytes. Speed is the
// growth since the previous report divided by the elapsed time: 1,048,576 new bytes in 0.5 s give
// 2.0. No elapsed time or a shrinking count gives 0 instead of a division by zero or a negative
// speed.
TEST(ModelDownload, ProgressTurnsByteCountsIntoPercentMibAndSpeed) {
  struct Case {
    std::uint64_t done, total, previous;
    double elapsed;
    int percent;
    double done_mb, total_mb, speed;
  };
  // In the sixth row 5,000,000 bytes of 4,194,304 would be 119 percent and are held at 100, while
  // the speed still uses the real growth of 805,696 bytes.
  const Case cases[] = {
      {0, 0, 0, 0.5, 0, 0.0, 0.0, 0.0},                // a total of 0: no percentage, no total
      {512, 0, 0, 1.0, 0, 512 / 1048576.0, 0.0, 512 / 1048576.0},
      {1'048'576, 4'194'304, 0, 0.5, 25, 1.0, 4.0, 2.0},
      {4'194'303, 4'194'304, 1'048'576, 0.0, 99, 4'194'303 / 1048576.0, 4.0, 0.0},  // truncated; no time, no speed
      {4'194'304, 4'194'304, 4'194'304, 2.0, 100, 4.0, 4.0, 0.0},
      {5'000'000, 4'194'304, 4'194'304, 1.0, 100, 5'000'000 / 1048576.0, 4.0, 805'696 / 1048576.0},  // at most 100
      {100, 200, 150, 1.0, 50, 100 / 1048576.0, 200 / 1048576.0, 0.0},  // fewer bytes than before: no speed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} of {} after {}", c.done, c.total, c.previous));
    auto p = download_progress(c.done, c.total, c.previous, c.elapsed);
    EXPECT_EQ(p.percent, c.percent);
    EXPECT_DOUBLE_EQ(p.downloaded_mb, c.done_mb);
    EXPECT_DOUBLE_EQ(p.total_mb, c.total_mb);
    EXPECT_DOUBLE_EQ(p.speed_mbps, c.speed);
  }
}

TEST(ModelDownload, ASuccessReportsProgressThenOneCompletionAndTheModelIsAvailable) {
  ModelWorld world;
  auto manager = world.start_manager();
  ModelCommands commands(world);
  world.host().serve(world.url_path("gemma3:1b"), {world.bytes_of("gemma3:1b"), 200, 1000});

  EXPECT_EQ(commands.call("builtin_ai_download_model", model_arg("gemma3:1b")), "null");
  EXPECT_EQ(read_file(world.file_of("gemma3:1b")), world.bytes_of("gemma3:1b"));
  EXPECT_FALSE(fs::exists(world.part_of("gemma3:1b")));

  auto events = world.sink().events("builtin-ai-download-progress");
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(core::dump_json(events.back()),
            R"({"model":"gemma3:1b","progress":100,"downloaded_mb":0,"total_mb":0,"speed_mbps":0,"status":"completed"})");
  // Starting at -1 lets a first report of 0 percent pass the comparison. The loop leaves out the
  // last event, the completion, which was checked above.
  int previous = -1;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    const auto& e = events[i];
    EXPECT_EQ(keys_of(e), (std::vector<std::string>{"model", "progress", "downloaded_mb", "total_mb", "speed_mbps",
                                                    "status"}));
    EXPECT_EQ(e["status"], "downloading");
    // Transfer reports carry floating-point sizes, while the completion event carries integer
    // zeros; whoever reads the events meets both forms.
    EXPECT_TRUE(e["downloaded_mb"].is_number_float() && e["total_mb"].is_number_float());
    EXPECT_GE(e["progress"].get<int>(), previous);
    previous = e["progress"].get<int>();
  }
  // The last transfer report already says 100, so that figure alone does not mean the model is
  // ready; only "completed" does.
  EXPECT_EQ(previous, 100);
  auto statuses = world.sink().statuses("gemma3:1b");
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "completed"), 1);

  auto info = manager->get_model_info("gemma3:1b");
  EXPECT_EQ(info->status, ModelStatus::available());
  EXPECT_EQ(info->path, world.file_of("gemma3:1b"));
  // The recorded fingerprint is what allows later checks to skip the hash of an unchanged file.
  EXPECT_TRUE(manager->verification_cache().snapshot().contains("gemma3:1b")) << "the fingerprint is recorded";
  EXPECT_EQ(commands.call("builtin_ai_is_model_ready", model_arg("gemma3:1b")), "true");
}

TEST(ModelDownload, ASecondDownloadOfTheModelIsRefusedWhileTheFirstGoesOn) {
  ModelWorld world;
  world.start_manager();
  ModelCommands commands(world);
  world.host().serve(world.url_path("gemma4:e2b"), {world.bytes_of("gemma4:e2b"), 200, 500, 100ms});

  auto first = commands.start("builtin_ai_download_model", model_arg("gemma4:e2b"));
  // Without this wait the second command could be the one that starts first, and the refusal would
  // hit the wrong download.
  ASSERT_TRUE(transfer_started(world.sink(), "gemma4:e2b"));
  EXPECT_EQ(commands.call("builtin_ai_download_model", model_arg("gemma4:e2b")),
            "error: Download already in progress");
  auto errors = world.sink().events("builtin-ai-download-progress");
  // Events of the running transfer are mixed in, so only the errors are kept. Exactly one is
  // expected, from the refused second command.
  std::erase_if(errors, [](const core::Json& e) { return e["status"] != "error"; });
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(core::dump_json(errors[0]), R"({"model":"gemma4:e2b","progress":0,"downloaded_mb":0,"total_mb":0,)"
                                        R"("speed_mbps":0,"status":"error","error":"Download already in progress"})");

  // The refusal must not disturb the first download, which still ends with one completion and a
  // whole file, although an "error" event for the same model went out meanwhile.
  EXPECT_EQ(ModelCommands::shown(first->wait()), "null");
  auto statuses = world.sink().statuses("gemma4:e2b");
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "completed"), 1);
  EXPECT_EQ(read_file(world.file_of("gemma4:e2b")), world.bytes_of("gemma4:e2b"));
}

// A cancel ends the command with an error text but counts as a cancellation: one "cancelled"
// event, no "error" event, and a status of "not_downloaded" and not "failed". The received bytes
// stay in the part file for the next attempt.
TEST(ModelDownload, ACancelledDownloadKeepsItsPartFileAndTheNextOneResumesFromIt) {
  ModelWorld world;
  auto manager = world.start_manager();
  ModelCommands commands(world);
  const std::string path = world.url_path("gemma3:4b");
  world.host().serve(path, {world.bytes_of("gemma3:4b"), 200, 500, 150ms});

  auto download = commands.start("builtin_ai_download_model", model_arg("gemma3:4b"));
  ASSERT_TRUE(transfer_started(world.sink(), "gemma3:4b"));
  EXPECT_EQ(commands.call("builtin_ai_cancel_download", model_arg("gemma3:4b")), "null");
  // Read before the download is waited for, so the cancel itself has to reset the status and may
  // not leave that to the ending transfer.
  EXPECT_EQ(status_of(*manager, "gemma3:4b"), R"({"type":"not_downloaded"})") << "at once";
  EXPECT_EQ(ModelCommands::shown(download->wait()), kCancelled);

  auto statuses = world.sink().statuses("gemma3:4b");
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "cancelled"), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "error"), 0) << "a cancellation is no failure";
  auto cancelled = world.sink().events("builtin-ai-download-progress");
  std::erase_if(cancelled, [](const core::Json& e) { return e["status"] != "cancelled"; });
  EXPECT_EQ(core::dump_json(cancelled.at(0)), R"({"model":"gemma3:4b","progress":0,"status":"cancelled"})");
  EXPECT_EQ(status_of(*manager, "gemma3:4b"), R"({"type":"not_downloaded"})");
  EXPECT_FALSE(fs::exists(world.file_of("gemma3:4b")));
  // A size strictly between nothing and the whole file shows that the cancel landed in
  // mid-transfer; without that the resume below would prove little.
  const auto kept = fs::file_size(world.part_of("gemma3:4b"));
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, world.bytes_of("gemma3:4b").size());

  world.host().serve(path, {world.bytes_of("gemma3:4b")});
  EXPECT_EQ(commands.call("builtin_ai_download_model", model_arg("gemma3:4b")), "null");
  // The request must ask for the bytes from the kept size onward. With 1500 bytes kept, for
  // example, the range is "bytes=1500-".
  EXPECT_EQ(world.host().ranges(path).back(), fmt::format("bytes={}-", kept));
  EXPECT_EQ(read_file(world.file_of("gemma3:4b")), world.bytes_of("gemma3:4b"));
  // The appended rest and the kept part passed verification together as one file.
  EXPECT_EQ(status_of(*manager, "gemma3:4b"), R"({"type":"available"})");

  // With no download running a cancel still answers and says so.
  world.sink().clear();
  EXPECT_EQ(commands.call("builtin_ai_cancel_download", model_arg("gemma3:4b")), "null");
  EXPECT_EQ(world.sink().statuses("gemma3:4b"), std::vector<std::string>{"cancelled"});
  // A cancel with nothing to stop must not take an installed model's status away.
  EXPECT_EQ(status_of(*manager, "gemma3:4b"), R"({"type":"available"})");
}

// A cancel that lands once the file is published undoes nothing: the download ends as a
// success and the model reads "available" at once (not "not_downloaded" until the next
// inventory). One that lands before the publish still cancels it.
TEST(ModelDownload, ACancelAfterThePublishUndoesNothing) {
  ModelWorld world;
  auto manager = world.start_manager();
  ModelCommands commands(world);

  // A file that is complete already is published (kept) at once and reported whole: the
  // cancel lands on that report.
  world.place("gemma3:1b");
  // The manager is called directly because the cancel has to come from inside the progress report,
  // at a known point of the download, which the command does not allow.
  auto kept = manager->download_model("gemma3:1b", [&](const DownloadProgress& p) {
    if (p.percent == 100) manager->cancel_download("gemma3:1b");
  });
  EXPECT_TRUE(kept.has_value()) << kept.error().text();
  EXPECT_EQ(status_of(*manager, "gemma3:1b"), R"({"type":"available"})");
  EXPECT_EQ(read_file(world.file_of("gemma3:1b")), world.bytes_of("gemma3:1b"));
  EXPECT_EQ(commands.call("builtin_ai_is_model_ready", model_arg("gemma3:1b")), "true");
  EXPECT_EQ(commands.call("builtin_ai_download_model", model_arg("gemma3:1b")), "null") << "nothing left in the way";

  // During a transfer the last report (all bytes received) comes before the publish: a
  // cancel there still stops it, and the complete ".part" waits for the next download.
  auto stopped = manager->download_model("gemma3:4b", [&](const DownloadProgress& p) {
    // The condition is the same as in the first half, but here 100 percent is reported while the
    // file is still a ".part". The outcome depends on the publish and not on the percentage.
    if (p.percent == 100) manager->cancel_download("gemma3:4b");
  });
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().text(), "CANCELLED: Model download cancelled by user");
  EXPECT_TRUE(stopped.error().is_cancelled());
  EXPECT_EQ(status_of(*manager, "gemma3:4b"), R"({"type":"not_downloaded"})");
  EXPECT_FALSE(fs::exists(world.file_of("gemma3:4b")));
  // All bytes are already there, so the next download has only to check and publish them.
  EXPECT_EQ(read_file(world.part_of("gemma3:4b")), world.bytes_of("gemma3:4b"));
}

// A cancel and the end of a download at the same moment: whichever wins, the model's
// status agrees with the download's answer and with the file.
TEST(ModelDownload, ACancelRacingTheEndOfADownloadLeavesAConsistentStatus) {
  ModelWorld world;
  auto manager = world.start_manager();
  // The winner depends on thread timing, so the race is run repeatedly and either result is
  // accepted, provided that answer, status and file agree.
  for (int round = 0; round < 20; ++round) {
    // Put in place again for each round so that the download finds a complete file and ends
    // quickly, which brings its end close to the cancel.
    world.place("gemma3:1b");
    std::atomic<bool> registered{false};
    std::expected<void, models::ModelError> answer;
    std::thread download([&] {
      answer = manager->download_model("gemma3:1b", [&](const DownloadProgress&) { registered = true; });
      // Set once more after the return, so that the waiting loop below ends even if the download
      // finishes without any report.
      registered = true;
    });
    while (!registered.load()) std::this_thread::yield();
    manager->cancel_download("gemma3:1b");
    // The answer is written by the other thread, so it may be read only after the join.
    download.join();
    const std::string status = status_of(*manager, "gemma3:1b");
    if (answer) {
      EXPECT_EQ(status, R"({"type":"available"})") << "round " << round;
      EXPECT_TRUE(fs::exists(world.file_of("gemma3:1b")));
    } else {
      EXPECT_EQ(answer.error().text(), "CANCELLED: Model download cancelled by user") << "round " << round;
      EXPECT_TRUE(answer.error().is_cancelled()) << "round " << round;
      EXPECT_EQ(status, R"({"type":"not_downloaded"})") << "round " << round;
    }
  }
}

// One model goes through an HTTP failure and then a good download. The failure text has to be the
// same in the command's answer, the event and the stored status, and the failed attempt may not
// leave the model marked as downloading.
TEST(ModelDownload, FailuresAreReportedAndLeaveTheWayFreeForTheNextDownload) {
  ModelWorld world;
  auto manager = world.start_manager();
  ModelCommands commands(world);
  const std::string path = world.url_path("gemma4:e4b");
  world.host().serve(path, {"", 500});

  std::string answer = commands.call("builtin_ai_download_model", model_arg("gemma4:e4b"));
  ASSERT_TRUE(answer.starts_with("error: Model download failed with HTTP 500")) << answer;
  // Drops the 7 characters of "error: " to get the bare text that the event and the status carry.
  const std::string text = answer.substr(7);
  auto events = world.sink().events("builtin-ai-download-progress");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["status"], "error");
  EXPECT_EQ(events.back()["error"], text);
  EXPECT_EQ(manager->get_model_info("gemma4:e4b")->status, ModelStatus::failed(text));
  // In JSON the failed status has the type "error" and its text under the key "Error" with a
  // capital letter.
  EXPECT_NE(commands.call("builtin_ai_get_model_info", model_arg("gemma4:e4b"))
                .find(R"("status":{"type":"error","Error":")" + text + "\""),
            std::string::npos);

  world.host().serve(path, {world.bytes_of("gemma4:e4b")});
  EXPECT_EQ(commands.call("builtin_ai_download_model", model_arg("gemma4:e4b")), "null");
  EXPECT_EQ(status_of(*manager, "gemma4:e4b"), R"({"type":"available"})");

  // Names outside the catalogue are refused before anything starts.
  world.sink().clear();
  EXPECT_EQ(commands.call("builtin_ai_download_model", model_arg("gemma9:2b")), "error: Unknown model: gemma9:2b");
  // An unknown name still sends an error event under the name that was asked for, but adds no row
  // to the list of four.
  EXPECT_EQ(world.sink().statuses("gemma9:2b"), std::vector<std::string>{"error"});
  EXPECT_EQ(manager->list_models().size(), 4u);
}

// The running download owns the model's status. Neither an inventory check nor a readiness check
// with refresh may replace "downloading" by what the incomplete files suggest.
TEST(ModelDownload, WhileADownloadRunsItsModelStaysDownloadingAndCannotBeImported) {
  ModelWorld world;
  auto manager = world.start_manager();
  ModelCommands commands(world);
  world.host().serve(world.url_path("gemma3:1b"), {world.bytes_of("gemma3:1b"), 200, 500, 150ms});
  fs::path source = world.root() / "elsewhere" / "gemma-3-1b-it-Q8_0.gguf";
  write_file(source, world.bytes_of("gemma3:1b"));
  commands.dialog->push_answer(source);

  auto download = commands.start("builtin_ai_download_model", model_arg("gemma3:1b"));
  ASSERT_TRUE(transfer_started(world.sink(), "gemma3:1b"));
  // Succeeds although the model's final file does not exist yet; the row must come out unchanged.
  ASSERT_TRUE(manager->verify_builtin_inventory());
  EXPECT_EQ(status_of(*manager, "gemma3:1b"), R"({"type":"downloading","progress":0})");
  EXPECT_EQ(commands.call("builtin_ai_is_model_ready", core::Json{{"modelName", "gemma3:1b"}, {"refresh", true}}),
            "false");
  EXPECT_EQ(status_of(*manager, "gemma3:1b"), R"({"type":"downloading","progress":0})");
  EXPECT_EQ(commands.call("builtin_ai_import_model_file", model_arg("gemma3:1b")), kRefusedImport);
  // One dialog call shows that this refusal comes after the user has chosen a file, unlike the
  // refusal for an unpublished digest, which opens no dialog.
  EXPECT_EQ(commands.dialog->calls().size(), 1u);
  // The import's events carry a whole-number speed; none went out.
  for (const auto& e : world.sink().events("builtin-ai-download-progress")) {
    EXPECT_NE(e["status"], "error") << e.dump();
    EXPECT_FALSE(e["speed_mbps"].is_number_integer()) << e.dump();
  }

  EXPECT_EQ(ModelCommands::shown(download->wait()), "null");
  EXPECT_EQ(status_of(*manager, "gemma3:1b"), R"({"type":"available"})");
}

// Deleting stops the transfer as a cancel would, but unlike a cancel it removes the part file too,
// so nothing is left to resume. The download command still ends with the cancellation text.
TEST(ModelDownload, DeletingDuringADownloadCancelsItAndRemovesEveryFile) {
  ModelWorld world;
  auto manager = world.start_manager();
  ModelCommands commands(world);
  world.host().serve(world.url_path("gemma4:e2b"), {world.bytes_of("gemma4:e2b"), 200, 500, 150ms});

  auto download = commands.start("builtin_ai_download_model", model_arg("gemma4:e2b"));
  ASSERT_TRUE(transfer_started(world.sink(), "gemma4:e2b"));
  EXPECT_EQ(commands.call("builtin_ai_delete_model", model_arg("gemma4:e2b")), "null");
  EXPECT_EQ(ModelCommands::shown(download->wait()), kCancelled);
  EXPECT_FALSE(fs::exists(world.file_of("gemma4:e2b")));
  EXPECT_FALSE(fs::exists(world.part_of("gemma4:e2b")));
  EXPECT_FALSE(manager->verification_cache().snapshot().contains("gemma4:e2b"));
  EXPECT_EQ(status_of(*manager, "gemma4:e2b"), R"({"type":"not_downloaded"})");
}

// A download that finds the file complete already (in place, or as a whole ".part" file)
// checks it without a transfer, which takes seconds for a large model, and reports it
// whole before it ends. A deletion meanwhile gives up waiting for it and removes the
// files: once the download ends, the model is still not downloaded and has no file,
// never "available" without one.
TEST(ModelDownload, ADeletionWhileACompleteFileIsTakenLeavesTheModelNotDownloaded) {
  for (bool in_place : {true, false}) {
    SCOPED_TRACE(in_place ? "file in place" : "complete part file");
    ModelWorld world;
    auto manager = world.start_manager();
    if (in_place) {
      world.place("gemma3:1b");
    } else {
      write_file(world.part_of("gemma3:1b"), world.bytes_of("gemma3:1b"));
    }
    // The gate holds the download thread inside its progress report. The deletion is thus certain
    // to run while the download is unfinished, without relying on sleeps.
    velmora::testing::Gate report;
    std::expected<void, models::ModelError> answer;
    std::thread download([&] {
      answer = manager->download_model("gemma3:1b", [&](const DownloadProgress&) { report.pass(); });
    });
    ASSERT_TRUE(report.wait_arrival());
    // The download cannot move until the gate opens further down, so this call returns only
    // because the deletion stops waiting for it.
    auto deleted = manager->delete_model("gemma3:1b");
    EXPECT_TRUE(deleted.has_value()) << deleted.error();
    EXPECT_EQ(status_of(*manager, "gemma3:1b"), R"({"type":"not_downloaded"})");
    report.open();
    download.join();

    // Success is turned into a word so that a wrong outcome shows up in the comparison instead of
    // reading an error that is not there.
    EXPECT_EQ(answer ? std::string("success") : answer.error().text(), "CANCELLED: Model download cancelled by user");
    EXPECT_TRUE(!answer && answer.error().is_cancelled());
    // The second look, after the download thread has ended, is the important one: the late
    // finisher must not put its own status over the deletion's.
    EXPECT_EQ(status_of(*manager, "gemma3:1b"), R"({"type":"not_downloaded"})");
    EXPECT_FALSE(fs::exists(world.file_of("gemma3:1b")));
    EXPECT_FALSE(fs::exists(world.part_of("gemma3:1b")));
    EXPECT_FALSE(manager->verification_cache().snapshot().contains("gemma3:1b"));
    // The registration has to be gone as well, or a later download of the model would be refused.
    EXPECT_FALSE(manager->is_downloading("gemma3:1b"));
  }
}

// A refresh of the inventory that looked at a model before its download ended (running
// then, or begun just after the look) writes its table after the download has published
// the model: the model keeps "available", not what the refresh saw.
TEST(ModelDownload, ARefreshKeepsWhatADownloadEndingMeanwhilePublished) {
  for (bool running : {true, false}) {
    SCOPED_TRACE(running ? "the download was running" : "the download began after the look");
    ModelWorld world;
    velmora::testing::Gate looked;
    // The hook stays idle until armed, so checks made while the manager is created pass through.
    // The exchange clears the flag, so exactly one check stops at the gate.
    std::atomic<bool> armed{false};
    ModelManagerOptions options = world.options();
    // The gate is captured by value, so this relies on copies of a Gate sharing one state: the
    // test waits on and opens its own copy.
    options.after_file_check = [&armed, looked](const std::string& name) {
      if (name == "gemma3:1b" && armed.exchange(false)) looked.pass();
    };
    auto made = make_model_manager(world.app().paths.data_dir, options);
    ASSERT_TRUE(made.has_value()) << made.error();
    ModelManager& manager = **made;

    velmora::testing::Gate report;
    std::expected<void, models::ModelError> downloaded;
    std::jthread download;
    auto start_download = [&] {
      download = std::jthread([&] {
        downloaded = manager.download_model("gemma3:1b", [&](const DownloadProgress&) { report.pass(); });
      });
    };
    std::expected<void, std::string> refreshed;
    std::jthread refresh;
    // Declared after both threads and therefore destroyed before them. If an ASSERT leaves the
    // test early, the gates open first and the joining destructors of the jthreads can finish; in
    // the other order they would wait for ever.
    velmora::testing::OpenAtExit open_report(report);
    velmora::testing::OpenAtExit open_look(looked);
    if (running) {
      start_download();
      ASSERT_TRUE(report.wait_arrival());
    } else {
      // In this variant the download must run straight through, so its gate is opened before it
      // starts.
      report.open();
    }
    armed = true;
    refresh = std::jthread([&] { refreshed = manager.verify_builtin_inventory(); });
    // From here the refresh has looked at the file but not yet written its table, which is the
    // moment the test needs.
    ASSERT_TRUE(looked.wait_arrival());
    if (!running) start_download();
    report.open();
    download.join();
    ASSERT_TRUE(downloaded.has_value()) << downloaded.error().text();
    // The download's own result is checked while the refresh is still held, so a wrong status at
    // the end can only come from the refresh.
    EXPECT_EQ(status_of(manager, "gemma3:1b"), R"({"type":"available"})");

    // Lets the refresh write a table built on its outdated look.
    looked.open();
    refresh.join();
    EXPECT_TRUE(refreshed.has_value()) << refreshed.error();
    EXPECT_EQ(status_of(manager, "gemma3:1b"), R"({"type":"available"})");
    EXPECT_TRUE(fs::exists(world.file_of("gemma3:1b")));
  }
}

// The refusal depends on a mark in the manifest entry alone. It has to come before a request, a
// dialog or a status change, and it may not spread to other models.
TEST(ModelDownload, AModelWhoseDigestIsNotPublishedIsRefusedBeforeAnyByteMoves) {
  ModelWorld world;
  world.mark_digest_unpublished("gemma3:1b");
  auto manager = world.start_manager();
  ModelCommands commands(world);
  // Its file is served and would verify: only the mark stops it.
  world.host().serve(world.url_path("gemma3:1b"), {world.bytes_of("gemma3:1b")});
  fs::path source = world.root() / "elsewhere" / "gemma-3-1b-it-Q8_0.gguf";
  write_file(source, world.bytes_of("gemma3:1b"));
  commands.dialog->push_answer(source);
  const std::string refusal =
      "The published digest of Gemma 3 1B (Fast) is not yet known, so no copy of it can be verified. "
      "Choose another model.";

  // The download: refused like any failed download (an "error" event with the text),
  // with no request and the model's row as it was.
  EXPECT_EQ(commands.call("builtin_ai_download_model", model_arg("gemma3:1b")), "error: " + refusal);
  auto events = world.sink().events("builtin-ai-download-progress");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["status"], "error");
  EXPECT_EQ(events[0]["error"], refusal);
  // The host saw no request for the file, which is stronger than finding nothing on disk.
  EXPECT_TRUE(world.host().ranges(world.url_path("gemma3:1b")).empty());
  EXPECT_FALSE(fs::exists(world.part_of("gemma3:1b")));
  // An ordinary failure would leave the status "error"; this refusal leaves the row untouched.
  EXPECT_EQ(status_of(*manager, "gemma3:1b"), R"({"type":"not_downloaded"})");
  EXPECT_FALSE(manager->is_downloading("gemma3:1b"));

  // The import: refused before the dialog opens.
  world.sink().clear();
  EXPECT_EQ(commands.call("builtin_ai_import_model_file", model_arg("gemma3:1b")), "error: " + refusal);
  // The queued answer is still unused, so the user is never asked to pick a file that could not be
  // accepted.
  EXPECT_TRUE(commands.dialog->calls().empty());
  EXPECT_TRUE(world.sink().events("builtin-ai-download-progress").empty());
  EXPECT_FALSE(fs::exists(world.file_of("gemma3:1b")));
  EXPECT_EQ(status_of(*manager, "gemma3:1b"), R"({"type":"not_downloaded"})");

  // The other models are untouched by the mark.
  world.host().serve(world.url_path("gemma3:4b"), {world.bytes_of("gemma3:4b")});
  EXPECT_EQ(commands.call("builtin_ai_download_model", model_arg("gemma3:4b")), "null");
}

// An import reports through the same event name as a download, with three events: the start at 0,
// all bytes copied at 99, and 100 only with "completed". The step at 99 keeps the display short of
// done until the import has really succeeded.
TEST(ModelImport, AGoodFileIsCopiedReportedAndListedAsAvailable) {
  ModelWorld world;
  auto manager = world.start_manager();
  ModelCommands commands(world);
  fs::path source = world.root() / "elsewhere" / "gemma-3-1b-it-Q8_0.gguf";
  write_file(source, world.bytes_of("gemma3:1b"));
  commands.dialog->push_answer(source);

  EXPECT_EQ(commands.call("builtin_ai_import_model_file", model_arg("gemma3:1b")), "true");
  EXPECT_EQ(commands.dialog->calls(),
            (std::vector<std::vector<platform::FileFilter>>{{platform::FileFilter{"Summary model", {"gguf"}}}}));
  EXPECT_EQ(read_file(world.file_of("gemma3:1b")), world.bytes_of("gemma3:1b"));
  EXPECT_EQ(read_file(source), world.bytes_of("gemma3:1b")) << "the user's file stays";
  // The size is written by the same JSON code that writes the events, so the strings match digit
  // for digit without assuming how the number is printed.
  const std::string t = core::dump_json(core::Json(static_cast<double>(world.bytes_of("gemma3:1b").size()) / 1048576.0));
  std::vector<std::string> shown;
  for (const auto& e : world.sink().events("builtin-ai-download-progress")) shown.push_back(core::dump_json(e));
  EXPECT_EQ(shown, (std::vector<std::string>{
                       R"({"model":"gemma3:1b","progress":0,"downloaded_mb":0.0,"total_mb":)" + t +
                           R"(,"speed_mbps":0,"status":"downloading"})",
                       R"({"model":"gemma3:1b","progress":99,"downloaded_mb":)" + t + R"(,"total_mb":)" + t +
                           R"(,"speed_mbps":0,"status":"downloading"})",
                       R"({"model":"gemma3:1b","progress":100,"downloaded_mb":)" + t + R"(,"total_mb":)" + t +
                           R"(,"speed_mbps":0,"status":"completed"})",
                   }));
  EXPECT_EQ(status_of(*manager, "gemma3:1b"), R"({"type":"available"})");
}

// Three ways to end without an import: a name that is no summary model, a name that the manifest
// lacks, and a dialog closed without a choice. The last is an answer of false and not an error.
TEST(ModelImport, RefusalsAndAClosedDialogSendNoEvent) {
  ModelWorld world;
  world.start_manager();
  ModelCommands commands(world);
  EXPECT_EQ(commands.call("builtin_ai_import_model_file", model_arg("parakeet-tdt-0.6b-v3-int8")),
            "error: Select a summary model.");
  EXPECT_EQ(commands.call("builtin_ai_import_model_file", model_arg("gemma9:2b")),
            "error: Model integrity verification failed: model 'gemma9:2b' is absent from the manifest");
  EXPECT_TRUE(commands.dialog->calls().empty()) << "no dialog for a name that cannot be imported";
  // No answer was queued for the dialog, which acts as the user closing it.
  EXPECT_EQ(commands.call("builtin_ai_import_model_file", model_arg("gemma3:4b")), "false");
  EXPECT_EQ(commands.dialog->calls().size(), 1u);
  EXPECT_TRUE(world.sink().events("builtin-ai-download-progress").empty());
}

// An intact copy is installed first, so a failed import has something to damage. The list and the
// installed bytes must be the same afterwards.
TEST(ModelImport, ABadFileIsReportedWithItsCausesAndChangesNothing) {
  ModelWorld world;
  world.place("gemma4:e4b");
  auto manager = world.start_manager();
  ModelCommands commands(world);
  auto before = manager->list_models();
  fs::path bad = world.root() / "elsewhere" / "gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf";
  write_file(bad, "GGUF and nothing else");
  fs::path misnamed = world.root() / "elsewhere" / "gemma.gguf";
  write_file(misnamed, world.bytes_of("gemma4:e4b"));
  // The answers are used in the order they are pushed: the damaged file goes to the first import,
  // the misnamed one to the second.
  commands.dialog->push_answer(bad);
  commands.dialog->push_answer(misnamed);

  std::string answer = commands.call("builtin_ai_import_model_file", model_arg("gemma4:e4b"));
  EXPECT_TRUE(answer.starts_with("error: Cannot install gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf: Model integrity "
                                 "verification failed: "))
      << answer;
  auto events = world.sink().events("builtin-ai-download-progress");
  // The damaged file gets as far as a start event before its failure event, since it has the
  // expected name and is rejected by its content.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["status"], "downloading");
  EXPECT_EQ(keys_of(events[1]), (std::vector<std::string>{"model", "progress", "downloaded_mb", "total_mb",
                                                          "speed_mbps", "status", "error"}));
  EXPECT_EQ("error: " + events[1]["error"].get<std::string>(), answer);

  // The bytes are right but the name is not, and the import goes by the name: it reports the
  // expected file as missing.
  EXPECT_EQ(commands.call("builtin_ai_import_model_file", model_arg("gemma4:e4b")),
            "error: Missing files: gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf");
  EXPECT_EQ(manager->list_models(), before);
  EXPECT_EQ(read_file(world.file_of("gemma4:e4b")), world.bytes_of("gemma4:e4b"));
}

TEST(ModelImport, ADownloadOfTheModelIsRefusedWhileItsImportCopies) {
  ModelWorld world;
  world.start_manager();
  ModelCommands commands(world);
  fs::path source = world.root() / "elsewhere" / "gemma-3-4b-it-Q4_K_M.gguf";
  write_file(source, world.bytes_of("gemma3:4b"));
  commands.dialog->push_answer(source);
  std::string during;
  // Runs the download command from inside the import's own event, when the copy is finished but
  // the import has not ended. The refused download sends an event too, which enters this handler
  // again; its status is "error", so it does not start another download.
  world.sink().on_event = [&](const std::string&, const core::Json& e) {
    if (e["status"] == "downloading" && e["progress"] == 99 && during.empty()) {
      during = commands.call("builtin_ai_download_model", model_arg("gemma3:4b"));
    }
  };
  EXPECT_EQ(commands.call("builtin_ai_import_model_file", model_arg("gemma3:4b")), "true");
  // The handler refers to local variables of this test, so it is removed as soon as the import is
  // over.
  world.sink().on_event = nullptr;
  EXPECT_EQ(during, "error: Download already in progress");
  EXPECT_TRUE(world.host().ranges(world.url_path("gemma3:4b")).empty()) << "nothing was fetched";
}

}  // namespace
}  // namespace velmora::summary_engine

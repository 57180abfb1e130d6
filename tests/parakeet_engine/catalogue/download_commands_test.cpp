// Downloading, cancelling, retrying and deleting speech models through the commands,
// from an HTTPS stand-in of the model host on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/transcription/engine.h"
#include "parakeet_engine/catalogue/download_support.h"
#include "parakeet_engine/catalogue/engine_use.h"
#include "parakeet_engine/catalogue/model_lifecycle.h"
#include "support/folder_digest.h"

namespace velmora::parakeet_engine {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Calls the download, cancel, retry and delete commands by name and checks their answers together
// with the events, the folders on disk, the fingerprints, the model's status and the tray
// refreshes. A download gathers its files in a staging folder, verifies and loads them there, and
// only then publishes them as the model folder, so most checks ask which of the two folders exists
// afterwards. Tests that interrupt a download have the host send one file slowly, start the call
// in the background, wait for a progress event and then act. Each test builds its own
// DownloadWorld, whose serve() must come before the download that needs the files.
const std::string kCancelled = "CANCELLED: Model download cancelled by user";

// The error code keeps a missing folder from throwing: it gives an empty list. The names are
// sorted because a directory iterator promises no order, which lets the tests compare whole lists.
std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// In the order files_in() returns them. Comparing with the whole list also proves that no ".part"
// file or other leftover is in the folder.
const std::vector<std::string> kSortedFiles = {"decoder_joint-model.int8.onnx", "encoder-model.int8.onnx",
                                               "nemo128.onnx", "vocab.txt"};

TEST(SpeechModelDownload, CleanDownloadPublishesVerifiedFiles) {
  DownloadWorld w;
  w.serve(kV3);
  EXPECT_EQ(w.world.call("parakeet_download_model", model_arg(kV3)), "null");

  auto progress = w.progress(kV3);
  ASSERT_GE(progress.size(), 6u);
  const std::uint64_t total = manifest_total(kV3);
  std::uint64_t last = 0;
  // The size of the list stands for "not found yet", so the assertion after the loop fails if no
  // record was ever marked completed.
  std::size_t first_completed = progress.size();
  for (std::size_t i = 0; i < progress.size(); ++i) {
    auto bytes = progress[i]["downloaded_bytes"].get<std::uint64_t>();
    // The byte count covers the whole model, not the current file, so it may stand still but must
    // not fall back when the next file begins.
    EXPECT_GE(bytes, last) << i;
    last = bytes;
    if (progress[i]["status"] == "completed" && first_completed == progress.size()) first_completed = i;
    // The check works both ways: 100 percent without "completed" fails just as "completed" below
    // 100 does.
    EXPECT_EQ(progress[i]["status"] == "completed", progress[i]["progress"] == 100) << i;
  }
  // "completed" as the last byte arrives, then the closing record after the publish.
  ASSERT_LT(first_completed + 1, progress.size());
  EXPECT_EQ(progress[first_completed]["downloaded_bytes"], total);
  EXPECT_EQ(progress.back()["progress"], 100);
  EXPECT_EQ(progress.back()["total_bytes"], total);
  auto names = w.world.sink().names();
  EXPECT_EQ(names.back(), "parakeet-model-download-complete");
  // One refresh for one published model; the failed and cancelled downloads further down expect
  // none.
  EXPECT_EQ(w.world.tray_refreshes(), 1u);

  EXPECT_EQ(files_in(w.world.model_dir(kV3)), kSortedFiles);
  EXPECT_FALSE(fs::exists(w.staging(kV3)));
  EXPECT_EQ(w.fingerprints(kV3).size(), 4u);
  EXPECT_EQ(w.status(kV3), ParakeetModelStatus::available());
  EXPECT_EQ(w.engine->model_infos.read()->at(kV3).path, w.world.model_dir(kV3));
  // The quick list must show the new state as well, without a full discovery being asked for in
  // between.
  EXPECT_EQ(w.world.call_json("parakeet_get_models_quick")[0]["status"], "Available");
}

TEST(SpeechModelDownload, InstalledModelIsNotFetchedAgain) {
  DownloadWorld w;
  install_good_model(w.world.model_dir(kV3));
  EXPECT_EQ(w.world.call("parakeet_download_model", model_arg(kV3)), "null");
  // The page still gets a completed record and the closing event, so it can finish as after a real
  // download although the host was not asked for anything.
  EXPECT_EQ(w.download_events(kV3), (std::vector<std::string>{"completed", "parakeet-model-download-complete"}));
  EXPECT_EQ(w.host().request_count(), 0u);
  EXPECT_FALSE(fs::exists(w.staging(kV3)));
  EXPECT_EQ(w.status(kV3), ParakeetModelStatus::available());
}

TEST(SpeechModelDownload, FailuresAreReportedWithTheirMessage) {
  DownloadWorld w;
  // Nothing served for v3: the host answers 404.
  std::string answer = w.world.call("parakeet_download_model", model_arg(kV3));
  const std::string prefix = "error: Failed to download Parakeet model: ";
  // An assertion and not an expectation, because the message is cut out below by the length of
  // this prefix.
  ASSERT_TRUE(answer.starts_with(prefix + "Model download failed with HTTP 404")) << answer;
  const std::string message = answer.substr(prefix.size());
  // The status and the event carry the bare message; only the command's answer puts the prefix in
  // front.
  EXPECT_EQ(w.status(kV3), ParakeetModelStatus::failed(message));
  auto errors = w.world.sink().payloads("parakeet-model-download-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(core::dump_json(errors[0]), core::dump_json(core::Json{{"error", message}, {"modelName", kV3}}));
  EXPECT_TRUE(fs::is_directory(w.staging(kV3)));

  // The v2 files pass their checks but do not load; the model folder there stays.
  w.serve(kV2);
  // Stands for a model folder that was there before. The new files are tried out in staging, so a
  // failure there must leave this folder exactly as it was.
  velmora::testing::write_file(w.world.model_dir(kV2) / "vocab.txt", "older copy");
  answer = w.world.call("parakeet_download_model", model_arg(kV2));
  EXPECT_TRUE(answer.starts_with(prefix + "Verified Parakeet model failed ONNX validation: ")) << answer;
  EXPECT_EQ(files_in(w.world.model_dir(kV2)), std::vector<std::string>{"vocab.txt"});
  EXPECT_EQ(velmora::testing::read_file(w.world.model_dir(kV2) / "vocab.txt"), "older copy");
  // The four fetched files stay in staging after the failed load; they are neither published nor
  // thrown away.
  EXPECT_EQ(files_in(w.staging(kV2)), kSortedFiles);
  EXPECT_EQ(w.world.tray_refreshes(), 0u);
}

// A link in place of the staging folder, put there before the download or while it
// fetches its second file: nothing is written through it (the folder it names keeps its
// files by name and checksum), the download fails, and the link is never published as
// the model.
TEST(SpeechModelDownload, AStagingFolderThatIsALinkIsNeitherWrittenThroughNorPublished) {
  struct Case {
    const char* name;
    bool before;  // planted before the download, else swapped in while the second file comes
  };
  // The first case meets the link before anything is fetched. The second meets it with a transfer
  // under way, so a single check at the start of the download would not be enough to pass both.
  const Case cases[] = {{"planted before the download", true}, {"swapped in during the second file", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadWorld w;
    const fs::path theirs = w.world.root() / "theirs";
    velmora::testing::write_file(theirs / "vocab.txt", "the user's own vocabulary");
    velmora::testing::write_file(theirs / "photo.jpg", "the user's photo");
    // Taken before the download, so that any file added, changed or removed in the linked folder
    // shows in the comparison at the end.
    const auto before = velmora::testing::folder_digest(theirs);
    const std::string encoder = "encoder-model.int8.onnx", decoder = "decoder_joint-model.int8.onnx";
    // The decoder is the second file; sending it slowly leaves time for the swap while it is still
    // coming.
    w.serve(kV3, decoder, 8, 5ms);
    const fs::path staging = w.staging(kV3);
    const auto first_file = fs::file_size(kGoodModel / encoder);
    if (c.before) {
      fs::create_directories(staging.parent_path());
      fs::create_directory_symlink(theirs, staging);
    } else {
      // In the download's own thread, once the second file's first bytes are written.
      w.world.sink().on_event = [&](const std::string& name, const core::Json& payload) {
        // The link check makes the swap happen once: later progress events find the link in place
        // and return.
        if (name != "parakeet-model-download-progress" || fs::is_symlink(staging)) return;
        // A count equal to the encoder's size still means that only the first file is complete.
        // One byte more means the second has begun, which is the moment wanted.
        if (!payload.contains("downloaded_bytes") || payload["downloaded_bytes"].get<std::uint64_t>() <= first_file)
          return;
        // The real folder has to be moved away first, since the link can only be created under a
        // free name.
        fs::rename(staging, w.world.root() / "staging moved");
        fs::create_directory_symlink(theirs, staging);
      };
    }
    const std::string answer = w.world.call("parakeet_download_model", model_arg(kV3));
    // The callback refers to local variables of this loop round, so it is taken off before they go
    // out of scope.
    w.world.sink().on_event = nullptr;
    EXPECT_TRUE(answer.starts_with("error: Failed to download Parakeet model: ")) << answer;
    // Only the link planted beforehand has a fixed message; for the swapped one the test asks just
    // that the download fails.
    if (c.before) {
      EXPECT_EQ(answer,
                "error: Failed to download Parakeet model: " + staging.string() + " is a link, which is not followed");
    }
    EXPECT_EQ(velmora::testing::folder_digest(theirs), before);
    EXPECT_TRUE(fs::is_symlink(staging));
    // The status of the path itself is asked for, without following links, so even a dangling link
    // in the model's place would count as published.
    EXPECT_FALSE(fs::exists(fs::symlink_status(w.world.model_dir(kV3))));
    EXPECT_EQ(w.world.tray_refreshes(), 0u);
  }
}

TEST(SpeechModelDownload, AModelWhoseDigestIsNotPublishedIsRefusedBeforeAnyByteMoves) {
  DownloadWorld w([](core::Json& manifest) {
    // The mark goes on the first model of the manifest, v3, and leaves v2 alone.
    manifest["models"][0]["placeholderFields"] = core::Json::array({models::kPlaceholderDigestField});
  });
  // Its files are served and would verify: only the mark stops the download.
  w.serve(kV3);
  auto entry = models::lookup_manifest_model(kV3);
  ASSERT_TRUE(entry.has_value());
  const std::string refusal = "The published digest of " + entry->display_name +
                              " is not yet known, so no copy of it can be verified. Choose another model.";
  EXPECT_EQ(w.world.call("parakeet_download_model", model_arg(kV3)),
            "error: Failed to download Parakeet model: " + refusal);
  // Not even a first progress record goes out: the error is the only event.
  EXPECT_EQ(w.download_events(kV3), std::vector<std::string>{"parakeet-model-download-error"});
  EXPECT_EQ(core::dump_json(w.world.sink().payloads("parakeet-model-download-error").at(0)),
            core::dump_json(core::Json{{"error", refusal}, {"modelName", kV3}}));
  EXPECT_EQ(w.host().request_count(), 0u);
  EXPECT_FALSE(fs::exists(w.staging(kV3)));
  EXPECT_FALSE(fs::exists(w.world.model_dir(kV3)));
  // The refusal leaves the status at missing, unlike the HTTP 404 above, which turns it into
  // failed.
  EXPECT_EQ(w.status(kV3), ParakeetModelStatus::missing());
  // A registration left behind would make a later download of the model look as if one were
  // already running.
  EXPECT_TRUE(w.engine->active_downloads.lock()->empty());
  EXPECT_EQ(w.world.call("parakeet_retry_download", model_arg(kV3)),
            "error: Failed to download Parakeet model: " + refusal);
  // The retry goes through the same refusal, and the request count is still zero after both
  // commands.
  EXPECT_EQ(w.host().request_count(), 0u);

  // The other model downloads as before.
  w.serve(kV2);
  // The v2 files do not load, so this download fails too, but for another reason. The test
  // therefore asks only that the refusal is absent and that the host was contacted.
  EXPECT_TRUE(w.world.call("parakeet_download_model", model_arg(kV2)).find(refusal) == std::string::npos);
  EXPECT_GT(w.host().request_count(), 0u);
}

TEST(SpeechModelDownload, TwoModelsAtOnceKeepTheirOwnFlags) {
  DownloadWorld w;
  w.serve(kV3, "decoder_joint-model.int8.onnx", 64, 30ms);
  w.serve(kV2, "decoder_joint-model.int8.onnx", 8, 40ms);
  auto v2 = w.world.start("parakeet_download_model", model_arg(kV2));
  auto v3 = w.world.start("parakeet_download_model", model_arg(kV3));
  // Both downloads must be under way before the cancel; otherwise v3 could pass simply because it
  // had not started.
  ASSERT_TRUE(w.world.sink().wait_for([&] { return w.progress(kV2).size() > 3 && !w.progress(kV3).empty(); }));
  EXPECT_EQ(w.world.call("parakeet_cancel_download", model_arg(kV2)), "null");
  EXPECT_EQ(commands::test::error_of(v2->wait()), "Failed to download Parakeet model: " + kCancelled);
  // The cancel named v2 only, so v3 has to run to its end. A single flag shared by both downloads
  // would fail here.
  EXPECT_TRUE(v3->wait().ok);
  EXPECT_EQ(w.status(kV2), ParakeetModelStatus::missing());
  EXPECT_EQ(w.status(kV3), ParakeetModelStatus::available());
  EXPECT_EQ(w.download_events(kV2).back(), "parakeet-model-download-error");
  EXPECT_EQ(w.download_events(kV3).back(), "parakeet-model-download-complete");
}

TEST(SpeechModelDownloadCancel, MidFileKeepsThePartialFileAndTheRetryResumes) {
  DownloadWorld w;
  const std::string encoder = "encoder-model.int8.onnx";
  w.serve(kV3, encoder, 8, 40ms);
  auto call = w.world.start("parakeet_download_model", model_arg(kV3));
  // Waits for at least 40 bytes, so that the cancel falls inside the encoder with part of it
  // already received.
  ASSERT_TRUE(w.world.sink().wait_for([&] {
    auto p = w.progress(kV3);
    return !p.empty() && p.back()["downloaded_bytes"].get<std::uint64_t>() >= 40;
  }));
  EXPECT_EQ(w.world.call("parakeet_cancel_download", model_arg(kV3)), "null");
  // Checked twice: as soon as the cancel has answered, and again once the download has ended,
  // which must not overwrite the status with a failure of its own.
  EXPECT_EQ(w.status(kV3), ParakeetModelStatus::missing());
  EXPECT_EQ(commands::test::error_of(call->wait()), "Failed to download Parakeet model: " + kCancelled);
  EXPECT_EQ(w.status(kV3), ParakeetModelStatus::missing());
  auto errors = w.world.sink().payloads("parakeet-model-download-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["error"], kCancelled);
  const fs::path part = w.staging(kV3) / (encoder + ".part");
  // The size is read next, so the file must exist. It has to lie strictly between nothing and the
  // whole encoder, or the retry would have nothing to resume.
  ASSERT_TRUE(fs::exists(part));
  const auto kept = fs::file_size(part);
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, fs::file_size(kGoodModel / encoder));

  // Serves the files at full speed again for the retry.
  w.serve(kV3);
  EXPECT_EQ(w.world.call("parakeet_retry_download", model_arg(kV3)), "null");
  // The first request has no range and the retry asks for the rest from the first missing byte.
  // With 48 bytes kept, for example, the header would read "bytes=48-".
  EXPECT_EQ(w.host().ranges(w.path_of(kV3, encoder)), (std::vector<std::string>{"", fmt::format("bytes={}-", kept)}));
  EXPECT_EQ(w.status(kV3), ParakeetModelStatus::available());
  EXPECT_FALSE(fs::exists(w.staging(kV3)));
}

TEST(SpeechModelDownloadCancel, AfterThePublishTheModelGoesBackToStaging) {
  DownloadWorld w;
  w.serve(kV3);
  // The closing record comes after the publish and before the bookkeeping.
  w.world.sink().on_event = [&](const std::string& name, const core::Json&) {
    // The model folder exists only after the publish, so the earlier progress events pass by and
    // the cancel falls on the closing record.
    if (name == "parakeet-model-download-progress" && fs::exists(w.world.model_dir(kV3))) {
      w.engine->cancel_download(kV3);
    }
  };
  EXPECT_EQ(w.world.call("parakeet_download_model", model_arg(kV3)),
            "error: Failed to download Parakeet model: " + kCancelled);
  w.world.sink().on_event = nullptr;
  EXPECT_FALSE(fs::exists(w.world.model_dir(kV3)));
  // The files move back under their final names instead of being deleted, so the verified bytes
  // are still there for another try.
  EXPECT_EQ(files_in(w.staging(kV3)), kSortedFiles);
  EXPECT_EQ(w.status(kV3), ParakeetModelStatus::missing());
  EXPECT_EQ(w.world.tray_refreshes(), 0u);
}

TEST(SpeechModelDownloadCancel, WithoutADownloadOnlyTheEventGoesOut) {
  DownloadWorld w;
  // Fills the published list first; comparing an empty list before and after would prove nothing.
  ASSERT_EQ(w.world.call_json("parakeet_get_models_quick").size(), 2u);
  const auto before = w.engine->model_infos.get();
  EXPECT_EQ(w.world.call("parakeet_cancel_download", model_arg(kV3)), "null");
  // The whole event log is compared, so an additional error or completion event would fail the
  // test too.
  EXPECT_EQ(w.world.sink().all(), (std::vector<std::pair<std::string, core::Json>>{
                                      {"parakeet-model-download-progress",
                                       {{"modelName", kV3}, {"progress", 0}, {"status", "cancelled"}}}}));
  EXPECT_EQ(w.engine->model_infos.get(), before);
}

TEST(SpeechModelDownloadRetry, RefusedWhileTheSameModelDownloads) {
  DownloadWorld w;
  w.serve(kV3, "encoder-model.int8.onnx", 8, 40ms);
  auto running = w.world.start("parakeet_download_model", model_arg(kV3));
  // The first progress event shows that the download is registered; a retry sent earlier could get
  // in before it.
  ASSERT_TRUE(w.world.sink().wait_for([&] { return !w.progress(kV3).empty(); }));
  EXPECT_EQ(w.world.call("parakeet_retry_download", model_arg(kV3)),
            "error: Failed to download Parakeet model: Download already in progress for model: " + std::string(kV3));
  EXPECT_TRUE(running->wait().ok);
  EXPECT_EQ(w.status(kV3), ParakeetModelStatus::available());
  auto errors = w.world.sink().payloads("parakeet-model-download-error");
  // The one error event belongs to the refused retry. The running download goes on undisturbed and
  // ends as available.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["error"], "Download already in progress for model: " + std::string(kV3));
  // A single request for the encoder shows that the refused retry did not reach the host.
  EXPECT_EQ(w.host().ranges(w.path_of(kV3, "encoder-model.int8.onnx")).size(), 1u);
}

TEST(SpeechModelDeletion, RemovesBothFoldersAndTheFingerprintsOfTheLoadedModel) {
  DownloadWorld w;
  install_good_model(w.world.model_dir(kV3));
  install_broken_encoder_model(w.world.model_dir(kV2));  // as the stand-in manifest describes it
  ASSERT_EQ(w.world.call_json("parakeet_get_available_models").size(), 2u);
  ASSERT_EQ(w.world.call("parakeet_load_model", model_arg(kV3)), "null");
  // A leftover of an earlier download, so that the deletion has a staging folder to remove besides
  // the model folder.
  velmora::testing::write_file(w.staging(kV3) / "vocab.txt.part", "left over");
  // The v2 files match the manifest and so have their fingerprints, although the model cannot be
  // loaded. They are the control for the deletion of v3.
  ASSERT_EQ(w.fingerprints(kV2).size(), 4u);

  // A name the engine does not know is refused before the real deletion is tried.
  EXPECT_EQ(w.world.call("parakeet_delete_corrupted_model", model_arg("parakeet-tdt-1b")),
            "error: Failed to delete Parakeet model: Parakeet model 'parakeet-tdt-1b' not found");
  EXPECT_EQ(w.world.call("parakeet_delete_corrupted_model", model_arg(kV3)),
            "\"Successfully deleted Parakeet model 'parakeet-tdt-0.6b-v3-int8'\"");
  EXPECT_EQ(w.world.call("parakeet_is_model_loaded"), "false");
  EXPECT_FALSE(fs::exists(w.world.model_dir(kV3)));
  EXPECT_FALSE(fs::exists(w.staging(kV3)));
  EXPECT_TRUE(w.fingerprints(kV3).empty());
  // Deleting v3 clears its own fingerprints only; v2 keeps all four and need not be read again in
  // full.
  EXPECT_EQ(w.fingerprints(kV2).size(), 4u);
  EXPECT_EQ(w.status(kV3), ParakeetModelStatus::missing());
  EXPECT_TRUE(w.world.sink().payloads("parakeet-model-download-error").empty());
}

// A model that an import, a retranscription or a live recording holds is not deleted
// (it would be unloaded under them): the answer names the users, and nothing changes.
TEST(SpeechModelDeletion, RefusedWhileItsUsersHoldTheModel) {
  DownloadWorld w;
  install_good_model(w.world.model_dir(kV3));
  (void)w.world.call_json("parakeet_get_available_models");  // discovery
  ASSERT_EQ(w.world.call("parakeet_load_model", model_arg(kV3)), "null");
  {
    // The users are named in the order in which they took hold, the import first and the live
    // transcription second, as the answer below shows.
    ParakeetEngineUse import = hold_parakeet_engine(w.engine, "an audio import", kV3);
    auto live = audio::transcription::set_up_live_engine(
        hold_parakeet_engine(w.engine, audio::transcription::kLiveTranscriptionUser, kV3));
    ASSERT_TRUE(live.has_value()) << live.error();
    // A hold on v2 does not stand in the way of deleting v3, so "a retranscription" must not
    // appear in the answer.
    ParakeetEngineUse elsewhere = hold_parakeet_engine(w.engine, "a retranscription", kV2);  // another model
    EXPECT_EQ(w.world.call("parakeet_delete_corrupted_model", model_arg(kV3)),
              "error: Failed to delete Parakeet model: Parakeet model 'parakeet-tdt-0.6b-v3-int8' is in use by an "
              "audio import and the live transcription of the recording; delete it once that has finished");
    import.release();
    // With the import gone, the remaining user is enough to refuse and is named alone.
    EXPECT_EQ(w.world.call("parakeet_delete_corrupted_model", model_arg(kV3)),
              "error: Failed to delete Parakeet model: Parakeet model 'parakeet-tdt-0.6b-v3-int8' is in use by the "
              "live transcription of the recording; delete it once that has finished");
    // The refusals came before any step of the deletion: the model is still loaded, and its files,
    // fingerprints and status are unchanged.
    EXPECT_EQ(w.world.call("parakeet_is_model_loaded"), "true");
    EXPECT_EQ(files_in(w.world.model_dir(kV3)), kSortedFiles);
    EXPECT_EQ(w.fingerprints(kV3).size(), 4u);
    EXPECT_EQ(w.status(kV3), ParakeetModelStatus::available());
  }
  // Once they have let go it goes as usual.
  EXPECT_EQ(parakeet_engine_users(*w.engine), std::nullopt);
  EXPECT_EQ(w.world.call("parakeet_delete_corrupted_model", model_arg(kV3)),
            "\"Successfully deleted Parakeet model 'parakeet-tdt-0.6b-v3-int8'\"");
  EXPECT_EQ(w.world.call("parakeet_is_model_loaded"), "false");
  EXPECT_FALSE(fs::exists(w.world.model_dir(kV3)));
}

TEST(SpeechModelDeletion, CancelsATricklingDownloadAndWaitsForIt) {
  DownloadWorld w;
  w.serve(kV3, "encoder-model.int8.onnx", 8, 40ms);
  auto download = w.world.start("parakeet_download_model", model_arg(kV3));
  ASSERT_TRUE(w.world.sink().wait_for([&] { return !w.progress(kV3).empty(); }));
  // The slow download reacts to its cancel flag within the time the deletion is willing to wait,
  // so the deletion need not go on without it.
  EXPECT_EQ(w.world.call("parakeet_delete_corrupted_model", model_arg(kV3)),
            "\"Successfully deleted Parakeet model 'parakeet-tdt-0.6b-v3-int8'\"");
  // The download had ended before the deletion went on.
  ASSERT_TRUE(download->answered());
  EXPECT_EQ(commands::test::error_of(download->wait()), "Failed to download Parakeet model: " + kCancelled);
  EXPECT_FALSE(fs::exists(w.staging(kV3)));
  EXPECT_EQ(w.status(kV3), ParakeetModelStatus::missing());
}

TEST(SpeechModelDeletion, GoesOnAfterTwoSecondsAndTheStalledDownloadPublishesNothing) {
  DownloadWorld w;
  w.serve(kV3);
  // The transfer stops after 100 bytes and stays there until w.released is set, so the download
  // cannot notice its cancel flag meanwhile.
  w.stall(kV3, "encoder-model.int8.onnx", 100);
  auto download = w.world.start("parakeet_download_model", model_arg(kV3));
  ASSERT_TRUE(w.world.sink().wait_for([&] {
    auto p = w.progress(kV3);
    return !p.empty() && p.back()["downloaded_bytes"].get<std::uint64_t>() >= 100;
  }));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(w.world.call("parakeet_delete_corrupted_model", model_arg(kV3)),
            "\"Successfully deleted Parakeet model 'parakeet-tdt-0.6b-v3-int8'\"");
  // The lower bound is a little under two seconds to leave room for timing. A much shorter time
  // would mean that the deletion had not waited for the download at all.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1900ms);
  // The download is still stuck, so the deletion removed the folders while it was running. That
  // makes the checks after its end necessary.
  EXPECT_FALSE(download->answered());
  EXPECT_FALSE(fs::exists(w.world.model_dir(kV3)));
  EXPECT_FALSE(fs::exists(w.staging(kV3)));

  // The stalled transfer resumes: the download stops at its cancel flag, publishing nothing.
  w.serve(kV3);
  // Set only after the files are served again, so the download could finish if it ignored the
  // cancel flag, and the checks below would notice.
  w.released = true;
  EXPECT_FALSE(download->wait().ok);
  EXPECT_FALSE(fs::exists(w.world.model_dir(kV3)));
  EXPECT_TRUE(w.world.sink().payloads("parakeet-model-download-complete").empty());
}

TEST(SpeechModelDeletion, StopsADownloadThatRegisteredJustBeforeIt) {
  DownloadWorld w;
  w.serve(kV3, "encoder-model.int8.onnx", 8, 40ms);
  std::shared_ptr<commands::test::Call> deletion;
  // Between the download's registration and its cancel flag, the deletion starts and
  // makes its first check.
  w.engine->after_download_registered = [&](std::string_view) {
    deletion = w.world.start("parakeet_delete_corrupted_model", model_arg(kV3));
    // Gives the deletion time to make its first check while the download is registered but has no
    // cancel flag yet. A deletion that cancelled only once, at its start, would miss this
    // download.
    std::this_thread::sleep_for(200ms);
  };
  EXPECT_EQ(w.world.call("parakeet_download_model", model_arg(kV3)),
            "error: Failed to download Parakeet model: " + kCancelled);
  // Still null if the hook was never called, in which case the overlap was not tested and wait()
  // below would have nothing to wait on.
  ASSERT_NE(deletion, nullptr);
  EXPECT_TRUE(deletion->wait().ok);
  // Both folders must be gone whichever side finishes last: the late download may not bring back
  // what the deletion removed.
  EXPECT_FALSE(fs::exists(w.world.model_dir(kV3)));
  EXPECT_FALSE(fs::exists(w.staging(kV3)));
  EXPECT_EQ(w.status(kV3), ParakeetModelStatus::missing());
  EXPECT_TRUE(w.world.sink().payloads("parakeet-model-download-complete").empty());
}

}  // namespace
}  // namespace velmora::parakeet_engine

// Helpers of the recording-control tests: an application handle on a temporary data
// folder with a recording event sink and the counting fakes of the tray and the
// notifications, the fake machine (capture layer, volumes, file manager), and a
// fixture that resets the process-wide recording values around each test.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "audio/recording_flag.h"
#include "audio/recording/recording_manager.h"
#include "audio/recording/recording_manager_rig.h"
#include "audio/recording/recording_preferences.h"
#include "audio/recording/recording_start.h"
#include "audio/recording/transcript_listener.h"
#include "audio/transcription/live_state.h"
#include "core/app_handle.h"
#include "core/events.h"
#include "core/recordings_folder.h"
#include "notifications/recording_notifier.h"
#include "platform/disk/volumes.h"
#include "platform/tray/tray_refresher.h"
#include "support/temp_dir.h"

namespace velmora::testing {

using namespace std::chrono_literals;

// The process-wide values of recording control, emptied when made and when destroyed:
// a recording left in `RECORDING_MANAGER` is stopped (capture side) and destroyed, the
// live task is waited for, the transcript listener removed.
struct RecordingValues {
  std::shared_ptr<core::EventSink> events;  // where a transcript listener may be registered

  RecordingValues() { reset(); }
  ~RecordingValues() { reset(); }

  void reset() {
    if (auto manager = audio::RECORDING_MANAGER.take()) manager->stop_with_flush();
    std::optional<audio::transcription::TranscriptionTask> task =
        std::exchange(*audio::transcription::lock_transcription_task(), std::nullopt);
    if (task) (void)task->wait_for(60s);
    auto id = std::exchange(*audio::lock_transcript_listener_id(), std::nullopt);
    if (id && events) events->unlisten(*id);
    *audio::transcription::lock_live_processing_flag() = false;
    audio::IS_RECORDING.store(false);
    audio::RECORDING_START_IN_PROGRESS.store(false);
  }
};

// Everything a start needs, on fakes.
struct RecordingRig {
  TempDir dir;
  std::shared_ptr<core::RecordingEventSink> events = std::make_shared<core::RecordingEventSink>();
  std::shared_ptr<core::AppHandle> app = std::make_shared<core::AppHandle>();
  std::shared_ptr<platform::CountingTrayRefresher> tray = std::make_shared<platform::CountingTrayRefresher>();
  std::shared_ptr<notifications::FakeRecordingNotifier> notifier =
      std::make_shared<notifications::FakeRecordingNotifier>();
  std::shared_ptr<platform::FakeAudioHost> host = std::make_shared<platform::FakeAudioHost>();
  // Plenty of room on "/" unless a test says otherwise.
  std::shared_ptr<platform::FakeVolumes> volumes =
      std::make_shared<platform::FakeVolumes>(std::vector<platform::FakeVolumes::Entry>{{"/", 100ull << 30}});
  std::shared_ptr<platform::FakeFolderOpener> opener = std::make_shared<platform::FakeFolderOpener>();
  audio::RecordingPlatform platform;

  RecordingRig() {
    app->paths = core::AppPaths::rooted_at(dir.path());
    app->events = events;
    app->state.try_manage(std::make_shared<platform::TrayRefresherHolder>(tray));
    app->state.try_manage(std::make_shared<notifications::RecordingNotifierHolder>(notifier));
    platform.audio_host = host;
    platform.volumes = volumes;
    platform.folder_opener = opener;
    platform.manager_options = fake_options(host);
  }

  // The microphone "Microphone" (id "mic") and the speakers "Speakers" (id "spk"),
  // both the defaults.
  void add_default_devices(bool with_speakers = true) {
    host->add(fake_microphone());
    host->set_default(platform::DataFlow::Capture, "mic");
    if (with_speakers) {
      host->add(fake_speakers());
      host->set_default(platform::DataFlow::Render, "spk");
    }
  }

  std::filesystem::path recordings() const { return core::default_recordings_folder(app->paths); }

  void store_preferences(const core::Json& value) const {
    write_file(app->paths.data_dir / audio::kRecordingPreferencesStore,
               core::dump_json(core::Json{{audio::kRecordingPreferencesKey, value}}));
  }
  // Stored preferences with this mode and auto_save, the rest default.
  void store_mode(const char* mode, bool auto_save) const {
    store_preferences(core::Json{{"save_folder", recordings().string()},
                                 {"auto_save", auto_save},
                                 {"file_format", "mp4"},
                                 {"processing_mode", mode}});
  }

  // The only meeting folder made so far (empty path when there is none or several).
  std::filesystem::path meeting_folder() const {
    auto folders = meeting_folders(recordings());
    return folders.size() == 1 ? folders.front() : std::filesystem::path();
  }
};

}  // namespace velmora::testing

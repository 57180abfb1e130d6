/*
 * Starts a recording, either with devices the caller names or with those the preferences and the
 * system defaults give, and lets a stop wait for a start that is under way. Both starts first
 * claim the in-progress flag, then create a manager, load the preferences, validate the speech
 * model in live mode and settle the devices. They meet in `start_and_publish`, which starts
 * capture before it fills the shared manager slot and raises `IS_RECORDING`, so a start that fails
 * earlier has published no recording. The claim is given back when the start function returns, on
 * success and on failure alike, and that wakes the waiting stops.
 */
#include "audio/recording/recording_start.h"

#include <fmt/format.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

#include "audio/audio_error_kind.h"
#include "audio/recording/disk_space_guard.h"
#include "audio/recording/recording_devices.h"
#include "audio/recording/recording_preferences.h"
#include "audio/recording/recording_stop.h"
#include "audio/recording/saving_notices.h"
#include "audio/recording/transcript_listener.h"
#include "audio/recording_flag.h"
#include "audio/saving/checkpoint_fallback.h"
#include "audio/transcription/engine.h"
#include "audio/transcription/live_state.h"
#include "audio/transcription/transcript_events.h"
#include "audio/transcription/worker.h"
#include "core/log.h"
#include "core/recordings_folder.h"
#include "core/time_format.h"
#include "platform/tray/tray_refresher.h"

namespace velmora::audio {
namespace {

constexpr const char* kRecordingStartTarget = "app_lib::audio::recording_commands";
constexpr const char* kAlreadyRecording = "Recording already in progress";
// These two stand in the event's `devices` array where the caller named no device.
constexpr const char* kDefaultMicrophoneEntry = "Default Microphone";
constexpr const char* kDefaultSystemEntry = "Default System Audio";
constexpr const char* kLiveModelNotReady =
    "Recording cannot start: live transcription model is still downloading. Switch Recording Processing to "
    "post-call or wait for the download to complete.";

using DevicePtr = std::shared_ptr<const AudioDevice>;

// Where stops wait for the start under way: every start's end is counted and announced.
struct StartEnds {
  // Guards `count` and also covers the clearing of the in-progress flag, so a waiter sees both
  // change as one step.
  std::mutex mutex;
  std::condition_variable ended;
  // Waiters compare this number and not the flag: if a new start sets the flag again before a
  // waiter wakes, the changed count still tells it that the start it waited for has ended.
  std::uint64_t count = 0;  // starts ended so far
};

// Never deleted, so a thread that still starts or waits while the program's static objects are
// being destroyed finds the mutex and the condition variable intact.
StartEnds& start_ends() {
  static auto* ends = new StartEnds();
  return *ends;
}

// Holds RECORDING_START_IN_PROGRESS from a successful `claim` until it goes.
class StartClaim {
 public:
  StartClaim() = default;
  // A copy would clear the flag and count the end a second time, perhaps during somebody else's
  // start.
  StartClaim(const StartClaim&) = delete;
  StartClaim& operator=(const StartClaim&) = delete;
  // Runs on every way out of a start function, early returns included. Without a successful claim
  // it does nothing, so a refused start cannot clear the flag of the start that holds it.
  ~StartClaim() {
    if (!held_) return;
    StartEnds& ends = start_ends();
    {
      // `wait_for_start_in_progress` tests the flag and reads the count under this same mutex. The
      // end of a start therefore falls either before that test, and the waiter returns at once, or
      // after the waiter has gone to sleep, and the notification reaches it.
      std::lock_guard lock(ends.mutex);
      RECORDING_START_IN_PROGRESS.store(false);
      ++ends.count;
    }
    ends.ended.notify_all();
  }

  // The in-progress test: fails while a recording runs or another start is under way.
  std::expected<void, std::string> claim() {
    const bool recording = IS_RECORDING.load();
    VL_INFO(kRecordingStartTarget, "🔍 IS_RECORDING state check: {}", recording);
    bool idle = false;
    // The exchange turns false into true in one step, so of two starts that reach it together only
    // one succeeds. While a recording runs the exchange is not tried and the flag stays as it is.
    // Both refusals carry the same text.
    if (recording || !RECORDING_START_IN_PROGRESS.compare_exchange_strong(idle, true)) {
      return std::unexpected(std::string(kAlreadyRecording));
    }
    // Set only after the exchange succeeded; from here on the destructor owns the clearing of the
    // flag.
    held_ = true;
    return {};
  }

 private:
  bool held_ = false;
};

struct Mode {
  bool live = false;
  bool auto_save = true;  // the effective choice: post-call always saves
};

// Post-call mode has nothing but the saved audio to transcribe from, so it saves whatever the
// preference says: post-call with `auto_save` false gives true, live with false stays false.
Mode mode_of(const RecordingPreferences& preferences) {
  const bool live = preferences.processing_mode == ProcessingMode::LiveBeta;
  return Mode{live, preferences.auto_save || !live};
}

// The mode step: in the live mode the speech model must be ready. The answer is the live
// transcription's hold on the speech engine (none in the post-call mode): it keeps the
// model from the validation on, goes to the live task, and is let go if the start fails.
std::expected<parakeet_engine::ParakeetEngineUse, std::string> prepare_mode(core::AppHandle& app,
                                                                            const RecordingPreferences& preferences) {
  if (preferences.processing_mode == ProcessingMode::PostCall) {
    VL_INFO(kRecordingStartTarget, "📝 Post-call processing mode: recording will start without loading Parakeet");
    // This only logs the override; `mode_of` is what applies it.
    if (!preferences.auto_save) {
      VL_WARN(kRecordingStartTarget, "Post-call processing requires saved audio; overriding auto_save=false for this recording");
    }
    // An empty hold is a success here. Callers tell failure by the missing value of the result,
    // not by what the hold contains.
    return parakeet_engine::ParakeetEngineUse();
  }
  VL_INFO(kRecordingStartTarget, "🔍 Live beta enabled; validating transcription model availability before recording...");
  auto valid = transcription::validate_transcription_engine(app);
  if (!valid) {
    VL_ERROR(kRecordingStartTarget, "Model validation failed: {}", valid.error());
    // The front end learns of the failure through this event as well as through the returned
    // error. A failed emit is ignored, so the caller gets the validation's error and not the
    // event's.
    core::Json payload = core::Json::object();
    payload["actionable"] = true;
    payload["error"] = valid.error();
    payload["userMessage"] = kLiveModelNotReady;
    (void)app.events->emit(transcription::kTranscriptionErrorEvent, payload);
    return std::unexpected(valid.error());
  }
  VL_INFO(kRecordingStartTarget, "✅ Live transcription model validation passed");
  return valid;
}

RecordingManagerPtr new_manager(core::AppHandle& app, const RecordingPlatform& platform) {
  // Works on a copy, so the caller's platform keeps its options and can serve another start.
  RecordingManagerOptions options = platform.manager_options;
  options.audio_host = platform.audio_host;
  // What the recordings folder refuses at the program's exit goes into the data folder.
  if (options.saver_options.fallback_root.empty() && !app.paths.data_dir.empty()) {
    // An empty `fallback_root` counts as not set. A root the caller chose is kept, and without a
    // data folder the field stays empty.
    options.saver_options.fallback_root = fallback_checkpoints_root(app.paths.data_dir);
  }
  // The tray's tooltip says when nothing is being captured.
  options.on_capture_change = [tray = app.state.get<platform::TrayRefresherHolder>()] {
    // The holder is looked up once, when the manager is made; if there was none, capture changes
    // pass without a refresh.
    if (tray) tray->request_refresh();
  };
  return RecordingManager::create(core::default_recordings_folder(app.paths), std::move(options));
}

// What `recording-started` says about the start.
struct Announcement {
  std::string message;
  std::string microphone_entry;
  std::string system_entry;
};

// The steps both starts share once devices and mode are known: meeting name, error
// callback, the manager's start, publishing, live transcription and the announcement.
std::expected<void, std::string> start_and_publish(core::AppHandle& app, RecordingManagerPtr manager,
                                                   DevicePtr microphone, DevicePtr system, Mode mode,
                                                   parakeet_engine::ParakeetEngineUse live_hold,
                                                   const std::optional<std::string>& meeting_name,
                                                   const Announcement& announcement) {
  // The name and the callbacks are set before `manager->start`, so they are in place when the
  // first audio or the first error arrives. Without a given name the local time makes one, such as
  // "Meeting 2025-01-31_14-05-09".
  manager->recording_saver().meeting_name.set(
      meeting_name ? *meeting_name : "Meeting " + core::format_local(app.clock->now(), "%Y-%m-%d_%H-%M-%S"));

  // The callback keeps its own copy of `app.events` and ignores the emit's result, as there is no
  // caller left to hand it to. The policy stop callback below holds the state through a weak
  // pointer, because the state owns that callback and a strong one would keep the state alive
  // through itself.
  manager->state()->error_callback.set([events = app.events](AudioErrorKind kind) {
    (void)emit_recording_error(*events, user_message(kind));
  });
  // When the error policy ends capture, the whole recording ends: its stop runs on a
  // thread of its own, since it waits for the thread that reported the error.
  manager->state()->policy_stop_callback.set(
      [app = &app, ended = std::weak_ptr<const RecordingState>(manager->state())] {
        (void)app->runtime->spawn_blocking([app, ended] { stop_recording_ended_by_capture(*app, ended); });
      });
  manager->recording_saver().saving_notices.set(
      [events = app.events](const SavingNotice& notice) { (void)emit_saving_notice(*events, notice); });

  // The result has two layers: the outer one tells whether the start succeeded, the inner one
  // holds the audio receiver for live transcription or nothing. On failure nothing has been
  // published yet, so there is nothing to undo, and the engine hold goes with this function's
  // parameters.
  auto receiver = manager->start(std::move(microphone), std::move(system), mode.auto_save, mode.live);
  if (!receiver) return std::unexpected("Failed to start recording: " + receiver.error());

  // Publish, one lock at a time.
  RECORDING_MANAGER.set(std::move(manager));
  *transcription::lock_live_processing_flag() = mode.live;
  VL_INFO(kRecordingStartTarget, "🔍 Setting IS_RECORDING to true and resetting SPEECH_DETECTED_EMITTED");
  // Raised after the slot is filled, so code that sees the flag set by this start does not find
  // the slot still waiting for its manager.
  IS_RECORDING.store(true);
  // Clears what an earlier recording left. It comes before the transcription task starts, so
  // speech found by this recording's task is not wiped again.
  transcription::reset_speech_detected();

  if (*receiver) {
    transcription::TranscriptionTaskOptions options;
    // The shared pointer lets copies of the callback share the one hold, and lets the hold be
    // moved out although the lambda's own captures are const. The callback is good for a single
    // call: a second one would pass on a hold that has already been moved from.
    options.set_up_engine = [hold = std::make_shared<parakeet_engine::ParakeetEngineUse>(std::move(live_hold))] {
      return transcription::set_up_live_engine(std::move(*hold));
    };
    // The first star opens the start's result, the second the receiver inside it. The receiver is
    // moved, so from here on the task is its only reader.
    auto task = transcription::start_transcription_task(app, std::move(**receiver), std::move(options));
    // A handle still in the slot is released; its task runs on by itself.
    *transcription::lock_transcription_task() = std::move(task);
    register_transcript_update_listener(app);
  } else {
    // Post-call mode has no task, and a handle left by an earlier live recording must not pass for
    // this recording's.
    transcription::lock_transcription_task()->reset();
  }

  core::Json payload = core::Json::object();
  payload["devices"] = core::Json::array({announcement.microphone_entry, announcement.system_entry});
  payload["message"] = announcement.message;
  payload["processing_mode"] = mode.live ? "live_beta" : "post_call";
  payload["workers"] = mode.live ? 1 : 0;
  // The recording already runs at this point. A failed emit is reported to the caller, but the
  // slot, the flag and the capture stay as they are, and the starts then return before their tray
  // update.
  if (auto sent = app.events->emit("recording-started", payload); !sent) return std::unexpected(sent.error());
  return {};
}

DevicePtr shared_device(AudioDevice device) { return std::make_shared<const AudioDevice>(std::move(device)); }

}  // namespace

// Returns at once when no start is under way, and otherwise waits for the end of one start, not
// for later ones. It must not be called on the thread that runs the start: the claim is released
// only when that start returns, so the wait would never end.
void wait_for_start_in_progress() {
  StartEnds& ends = start_ends();
  std::unique_lock lock(ends.mutex);
  if (!RECORDING_START_IN_PROGRESS.load()) return;
  VL_INFO(kRecordingStartTarget, "A recording start is under way; waiting for it to finish before stopping");
  const std::uint64_t seen = ends.count;
  // Waiting releases the mutex, which the ending start needs to raise the count. The condition
  // also sends a spurious wakeup back to sleep.
  ends.ended.wait(lock, [&] { return ends.count != seen; });
}

// Fills only the services the caller left out, so a given one stays in use. The starts dereference
// the audio host and the volumes without a test and rely on this having run.
RecordingPlatform resolve_recording_platform(RecordingPlatform platform) {
  if (!platform.audio_host) platform.audio_host = platform::system_audio_host();
  if (!platform.volumes) platform.volumes = platform::system_volumes();
  if (!platform.folder_opener) platform.folder_opener = platform::system_folder_opener();
  return platform;
}

// The payload is the bare text as a JSON string, not an object with a message key.
std::expected<void, std::string> emit_recording_error(core::EventSink& events, const std::string& message) {
  return events.emit("recording-error", core::Json(message));
}

std::expected<void, std::string> start_recording_with_named_devices(core::AppHandle& app,
                                                                    const RecordingPlatform& given,
                                                                    std::optional<std::string> mic_device_name,
                                                                    std::optional<std::string> system_device_name,
                                                                    std::optional<std::string> meeting_name) {
  const RecordingPlatform platform = resolve_recording_platform(given);
  VL_INFO(kRecordingStartTarget, "Starting recording with specific devices: mic={}, system={}, meeting={}",
          debug_optional(mic_device_name), debug_optional(system_device_name), debug_optional(meeting_name));
  // Declared before the manager, the devices and the engine hold, so it is destroyed after them:
  // when a start fails, the next one can claim the flag only once these are gone.
  StartClaim claim;
  if (auto claimed = claim.claim(); !claimed) return claimed;

  // Done before any device or manager exists, so a start refused for lack of space has nothing to
  // take down.
  if (auto space = check_disk_space_for_recording(app, *platform.volumes); !space) return space;

  // A name that was not given leaves its pointer null, and null is what the manager's start
  // receives; this function looks up no default device.
  DevicePtr microphone;
  DevicePtr system;
  if (mic_device_name) {
    auto device = parse_device_name(*mic_device_name);
    // A name that cannot be parsed ends the start. There is no fallback here, unlike for the
    // preferred devices in the start with defaults.
    if (!device) return std::unexpected(fmt::format("Invalid microphone device '{}': {}", *mic_device_name, device.error()));
    microphone = shared_device(std::move(*device));
  }
  if (system_device_name) {
    auto device = parse_device_name(*system_device_name);
    if (!device) return std::unexpected(fmt::format("Invalid system device '{}': {}", *system_device_name, device.error()));
    system = shared_device(std::move(*device));
  }

  VL_INFO(kRecordingStartTarget, "🚀 Starting async recording initialization with custom devices");
  auto manager = new_manager(app, platform);
  const auto preferences = load_recording_preferences(app);
  VL_INFO(kRecordingStartTarget, "📋 Loaded recording preferences: auto_save={}, processing_mode={}", preferences.auto_save,
          to_string(preferences.processing_mode));
  // A failure here destroys the manager created above before it was ever started.
  auto live_hold = prepare_mode(app, preferences);
  if (!live_hold) return std::unexpected(std::move(live_hold.error()));

  // The event carries the names as the caller wrote them, not the parsed device names.
  Announcement announcement{"Recording started with custom devices", mic_device_name.value_or(kDefaultMicrophoneEntry),
                            system_device_name.value_or(kDefaultSystemEntry)};
  auto started = start_and_publish(app, std::move(manager), std::move(microphone), std::move(system),
                                   mode_of(preferences), std::move(*live_hold), meeting_name, announcement);
  if (!started) return started;
  // Comes after the recording is published, so the menu is rebuilt when `IS_RECORDING` is already
  // true.
  platform::update_tray_menu(app);
  VL_INFO(kRecordingStartTarget, "✅ Recording started with custom devices using async-first approach");
  return {};
}

std::expected<void, std::string> start_recording_with_default_devices(core::AppHandle& app,
                                                                      const RecordingPlatform& given,
                                                                      std::optional<std::string> meeting_name) {
  const RecordingPlatform platform = resolve_recording_platform(given);
  VL_INFO(kRecordingStartTarget, "Starting recording with default devices, meeting: {}", debug_optional(meeting_name));
  StartClaim claim;
  if (auto claimed = claim.claim(); !claimed) return claimed;
  VL_INFO(kRecordingStartTarget, "🚀 Starting async recording initialization");

  auto manager = new_manager(app, platform);
  const auto preferences = load_recording_preferences(app);
  VL_INFO(kRecordingStartTarget, "📋 Loaded recording preferences: auto_save={}, processing_mode={}, preferred_mic={}, preferred_system={}",
          preferences.auto_save, to_string(preferences.processing_mode),
          debug_optional(preferences.preferred_mic_device), debug_optional(preferences.preferred_system_device));
  // The model is validated before any device is looked up, so when both would fail the caller
  // hears about the model.
  auto live_hold = prepare_mode(app, preferences);
  if (!live_hold) return std::unexpected(std::move(live_hold.error()));

  // The microphone is required.
  DevicePtr microphone;
  if (!preferences.preferred_mic_device) {
    VL_INFO(kRecordingStartTarget, "🎤 No microphone preference set, using system default");
    auto device = default_input_device(*platform.audio_host);
    if (!device) {
      VL_ERROR(kRecordingStartTarget, "❌ No default microphone available");
      return std::unexpected("No microphone device available: " + device.error());
    }
    VL_INFO(kRecordingStartTarget, "✅ Using default microphone: '{}'", device->name);
    microphone = shared_device(std::move(*device));
  } else {
    const std::string& preferred = *preferences.preferred_mic_device;
    VL_INFO(kRecordingStartTarget, "🎤 Attempting to use preferred microphone: '{}'", preferred);
    // The test is whether the name can be parsed; only a name that `parse_device_name` refuses
    // leads to the system default.
    if (auto parsed = parse_device_name(preferred)) {
      VL_INFO(kRecordingStartTarget, "✅ Using preferred microphone: '{}'", parsed->name);
      microphone = shared_device(std::move(*parsed));
    } else {
      VL_WARN(kRecordingStartTarget, "⚠️ Preferred microphone '{}' not available: {}", preferred, parsed.error());
      VL_WARN(kRecordingStartTarget, "   Falling back to system default microphone...");
      auto device = default_input_device(*platform.audio_host);
      // With the preferred name and the default both failing, the error names the preferred device
      // and gives the default's cause, since no other choice is left.
      if (!device) {
        VL_ERROR(kRecordingStartTarget, "❌ No microphone available (preferred and default both failed)");
        return std::unexpected(fmt::format(
            "No microphone device available. Preferred device '{}' not found, and default microphone unavailable: {}",
            preferred, device.error()));
      }
      VL_INFO(kRecordingStartTarget, "✅ Using default microphone: '{}'", device->name);
      microphone = shared_device(std::move(*device));
    }
  }

  // System audio is optional.
  DevicePtr system;
  // On failure this logs and leaves `system` null, and the start goes on, whereas a missing
  // microphone returns an error. `failure_line` is only the beginning of the log line; the device
  // error completes it.
  auto default_system = [&](const char* failure_line) {
    auto device = default_output_device(*platform.audio_host);
    if (!device) {
      VL_WARN(kRecordingStartTarget, "{}{}", failure_line, device.error());
      VL_WARN(kRecordingStartTarget, "   Recording will continue with microphone only");
      return;
    }
    VL_INFO(kRecordingStartTarget, "✅ Using default system audio: '{}'", device->name);
    system = shared_device(std::move(*device));
  };
  if (!preferences.preferred_system_device) {
    VL_INFO(kRecordingStartTarget, "🔊 No system audio preference set, using system default");
    default_system("⚠️ No default system audio available: ");
  } else {
    const std::string& preferred = *preferences.preferred_system_device;
    VL_INFO(kRecordingStartTarget, "🔊 Attempting to use preferred system audio: '{}'", preferred);
    // Decided as for the microphone, except that a failing default here costs only the system
    // audio.
    if (auto parsed = parse_device_name(preferred)) {
      VL_INFO(kRecordingStartTarget, "✅ Using preferred system audio: '{}'", parsed->name);
      system = shared_device(std::move(*parsed));
    } else {
      VL_WARN(kRecordingStartTarget, "⚠️ Preferred system audio '{}' not available: {}", preferred, parsed.error());
      VL_WARN(kRecordingStartTarget, "   Falling back to system default...");
      default_system("⚠️ No system audio available (preferred and default both failed): ");
    }
  }

  // The caller named no devices, so the event gets the two generic entries; the names of the
  // devices chosen above are in the log.
  Announcement announcement{"Recording started successfully", kDefaultMicrophoneEntry, kDefaultSystemEntry};
  auto started = start_and_publish(app, std::move(manager), std::move(microphone), std::move(system),
                                   mode_of(preferences), std::move(*live_hold), meeting_name, announcement);
  if (!started) return started;
  platform::update_tray_menu(app);
  VL_INFO(kRecordingStartTarget, "✅ Recording started successfully with async-first approach");
  return {};
}

std::expected<void, std::string> start_recording_with_default_devices(core::AppHandle& app,
                                                                      std::optional<std::string> meeting_name) {
  // An empty platform makes `resolve_recording_platform` fill in the system's audio host, volumes
  // and folder opener.
  return start_recording_with_default_devices(app, RecordingPlatform{}, std::move(meeting_name));
}

}  // namespace velmora::audio

// The tray's menu and its actions on an in-memory status area and window layer, with the
// real onboarding store file, the real recording flag and recording slot, and the real
// pause and resume.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/onboarding/onboarding_store.h"
#include "app/tray/main_window.h"
#include "app/tray/tray.h"
#include "audio/recording_flag.h"
#include "audio/recording/recording_manager.h"
#include "database/db_test_support.h"
#include "platform/audio/fake_audio_host.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using database::testing::LogCapture;
using platform::describe_tray_menu;

// An upper limit only: the waits end as soon as their condition holds, so a passing test does not
// spend it.
constexpr auto kWait = 10s;
// Menus in the form describe_tray_menu gives them: lines joined by " | ", a separator as "---", a
// disabled line in brackets. kTail begins with the joint so that a state's own lines can be put
// straight in front. It has to stay above the two menus built from it, because strings at
// namespace scope are initialized in the order they stand in the file.
const std::string kTail = " | --- | Open Main Window | Settings | --- | Quit";
const std::string kStoppedMenu = "Start Recording" + kTail;
const std::string kDownloadMenu = "[\u23F3 Downloading transcription model...]" + kTail;

// The ids of the enabled lines, comma-separated.
std::string ids_of(const platform::TrayMenu& menu) {
  std::string out;
  for (const auto& item : menu.items) {
    // Separators are left out whatever their enabled flag says. The Stopped menu gives
    // "toggle_recording,open_window,settings,quit".
    if (item.kind == platform::TrayMenuItem::Kind::Separator || !item.enabled) continue;
    if (!out.empty()) out += ",";
    out += item.id;
  }
  return out;
}

// What a closed main window is made from again; show_main_window without such a configuration only
// logs a warning.
platform::WindowConfig main_window_config() {
  platform::WindowConfig config;
  config.label = "main";
  config.page = "index.html";
  config.title = "Velmora";
  return config;
}

// Sets up a program state, fake trays and windows, and the callbacks the tray uses to reach models
// and recordings. A test that replaces windows_ or trays_ has to put the new one into platform_ as
// well, before it installs a tray, or the tray and the checks look at different objects.
class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The capture is shared by the tests of this program; records left by an earlier test would
    // otherwise add to the counts.
    LogCapture::get().clear();
    app_ = std::make_shared<core::AppHandle>();
    app_->paths = core::AppPaths::rooted_at(dir_.path() / "data");
    platform_.trays = trays_;
    platform_.windows = windows_;
    platform_.configured_windows = {main_window_config()};
    platform_.refresh_delay = 1ms;
    // The callbacks can run on another thread while the test waits, so they take mutex_ before
    // they touch the fixture's records. They hold a bare this, so no call may come after the
    // fixture is gone. Counting the checks lets a test show that the model was not asked about at
    // all.
    platform_.has_available_parakeet_models = [this]() -> std::expected<bool, std::string> {
      std::lock_guard lock(mutex_);
      ++model_checks_;
      return model_answer_;
    };
    platform_.actions.finalize_background_recording = [this](core::AppHandle&) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex_);
      // The number of window calls made so far goes into the record, which is how a test proves
      // the order of the two: "finalize after 4 window calls" means that those four came first.
      actions_.push_back("finalize after " + std::to_string(windows_->calls().size()) + " window calls");
      return finalize_answer_;
    };
    platform_.actions.start_recording_with_defaults = [this](core::AppHandle&, std::optional<std::string> name)
        -> std::expected<void, std::string> {
      std::lock_guard lock(mutex_);
      // A start without a meeting name is recorded as plain "start", which is what the toggle is
      // expected to cause.
      actions_.push_back(name ? "start " + *name : "start");
      return start_answer_;
    };
  }
  // The flag and the slot belong to the process, so what a test leaves in them would look like a
  // running recording to the next one. The manager also works in a folder below dir_, and here it
  // is released while that folder still exists.
  void TearDown() override {
    audio::IS_RECORDING = false;
    audio::RECORDING_MANAGER.take();
  }

  // The tray with its icon showing the `Stopped` menu (menu 1 of the history), and no
  // refresh on its way.
  std::shared_ptr<Tray> make_tray() {
    // install_tray and not create_tray, whose first refresh would add a menu at a moment the test
    // does not choose.
    auto tray = install_tray(*app_, platform_);
    platform::TrayIconSpec spec;
    spec.id = kMainTrayId;
    spec.menu = build_tray_menu(TrayRecordingState::Stopped, true);
    // The handler holds the tray weakly, so an event that comes after the tray is gone does
    // nothing.
    spec.on_menu_event = [weak = std::weak_ptr<Tray>(tray)](std::string_view id) {
      if (auto tray = weak.lock()) tray->handle_tray_menu_event(id);
    };
    EXPECT_TRUE(trays_->create(std::move(spec)));
    return tray;
  }
  // The menus from the `from`-th on (1-based), once there are `count` in all.
  std::vector<std::string> menus(std::size_t count, std::size_t from = 2) {
    // Menu 1 is the one the icon was created with, and the default `from` skips it. The rest of
    // the history is returned, not just `count` menus, so a surplus menu already there makes the
    // comparison fail. menus(4, 3) waits for four menus and gives the third and fourth.
    EXPECT_TRUE(trays_->wait_for_menus(kMainTrayId, count, kWait)) << "menus so far: " << trays_->history(kMainTrayId).size();
    std::vector<std::string> out;
    auto history = trays_->history(kMainTrayId);
    for (std::size_t i = from - 1; i < history.size(); ++i) out.push_back(describe_tray_menu(history[i]));
    return out;
  }
  void store_onboarding(const std::string& text) {
    std::filesystem::create_directories(dir_.path() / "data");
    std::ofstream(dir_.path() / "data" / kOnboardingStoreFile) << text;
  }
  void store_completed(bool completed) {
    store_onboarding(std::string(R"({"status":{"version":"1.0","completed":)") + (completed ? "true" : "false") +
                     R"(,"current_step":4,"model_status":{"parakeet":"downloaded","summary":"downloaded"},)"
                     R"("last_updated":"2025-06-01T12:34:56+00:00"}})");
  }
  // A recording manager in the recording slot (never started), paused or not.
  void hold_recording(bool paused) {
    audio::RecordingManagerOptions options;
    options.audio_host = std::make_shared<platform::FakeAudioHost>();
    auto manager = audio::RecordingManager::create(dir_.path() / "Recordings", options);
    // Only the paused flag is set; the manager's own is_recording is left as create made it, which
    // is why a resume from the tray can be refused later.
    manager->state()->is_paused = paused;
    // The slot is filled before the flag goes up: with the flag up and the slot empty, the tray
    // would take a paused recording for a running one.
    audio::RECORDING_MANAGER.set(std::move(manager));
    audio::IS_RECORDING = true;
  }
  // A copy taken under the lock, so the test can compare it while a callback adds to the original.
  std::vector<std::string> actions() {
    std::lock_guard lock(mutex_);
    return actions_;
  }

  // Declared first and so destroyed last, after the members that may still use paths below it.
  velmora::testing::TempDir dir_;
  std::shared_ptr<core::AppHandle> app_;
  std::shared_ptr<platform::FakeTrayIcons> trays_ = std::make_shared<platform::FakeTrayIcons>();
  std::shared_ptr<platform::FakeWindowLayer> windows_ = std::make_shared<platform::FakeWindowLayer>();
  TrayPlatform platform_;
  std::mutex mutex_;
  std::expected<bool, std::string> model_answer_ = true;
  int model_checks_ = 0;
  // A default-made expected<void> is a success, so finalising and starting succeed until a test
  // puts an error here.
  std::expected<void, std::string> finalize_answer_;
  std::expected<void, std::string> start_answer_;
  std::vector<std::string> actions_;
};

TEST(TrayMenu, EachStateShowsItsLinesAndTheDownloadLineReplacesThemUntilRecordingIsPossible) {
  // `lines` and `ids` hold just what a state puts ahead of the common tail.
  struct Case {
    TrayRecordingState state;
    const char* lines;
    const char* ids;
  };
  const Case cases[] = {
      {TrayRecordingState::Stopped, "Start Recording", "toggle_recording"},
      {TrayRecordingState::Starting, "[\U0001F504 Starting Recording...]", ""},
      {TrayRecordingState::Recording, "\u23F8 Pause Recording | \u23F9 Stop Recording", "pause_recording,stop_recording"},
      {TrayRecordingState::Pausing, "[\u23F8 Pausing...] | \u23F9 Stop Recording", "stop_recording"},
      {TrayRecordingState::Paused, "\u25B6 Resume Recording | \u23F9 Stop Recording", "resume_recording,stop_recording"},
      {TrayRecordingState::Resuming, "[\u25B6 Resuming...] | \u23F9 Stop Recording", "stop_recording"},
      {TrayRecordingState::Stopping, "[\u23F9 Stopping...]", ""},
  };
  for (const auto& c : cases) {
    std::string name(tray_state_name(c.state));
    // The comma belongs only after an id: Starting has no enabled line of its own and gives
    // "open_window,settings,quit", while Stopped gives
    // "toggle_recording,open_window,settings,quit".
    std::string tail_ids = std::string(c.ids).empty() ? "open_window,settings,quit" : ",open_window,settings,quit";
    auto menu = build_tray_menu(c.state, true);
    EXPECT_EQ(describe_tray_menu(menu), c.lines + kTail) << name;
    EXPECT_EQ(ids_of(menu), c.ids + tail_ids) << name;
    // Without a usable model the state makes no difference: even Recording loses its Stop line to
    // the download line.
    auto without_model = build_tray_menu(c.state, false);
    EXPECT_EQ(describe_tray_menu(without_model), kDownloadMenu) << name << " without a usable model";
    EXPECT_EQ(ids_of(without_model), "open_window,settings,quit") << name << " without a usable model";
  }
  // A state inserted before Stopping shifts this number and fails here, which is the reminder to
  // give it a row in the table above. One added after Stopping goes unnoticed.
  EXPECT_EQ(static_cast<int>(TrayRecordingState::Stopping), 6);
}

TEST(TrayTooltip, SaysWhatARecordingDoesNotCapture) {
  using audio::CaptureStatus;
  using audio::DeviceRole;
  const audio::MissingCaptureDevice mic{"USB Mic", DeviceRole::Microphone};
  const audio::MissingCaptureDevice speakers{"Speakers", DeviceRole::SystemAudio};
  struct Case {
    CaptureStatus capture;
    const char* tooltip;
  };
  // The flag says whether anything is captured, the list which devices are missing. With the flag
  // false the list also picks the grammar: one device "is disconnected" until "it returns", two
  // "are disconnected" until "they return", and an empty list leaves the names out. With the flag
  // true, a missing device is named as what the recording goes without.
  const Case cases[] = {
      {{true, {}}, "Velmora"},
      {{false, {mic}},
       "Velmora – Nothing is being captured: USB Mic is disconnected. The recording goes on and takes it up "
       "again when it returns."},
      {{false, {mic, speakers}},
       "Velmora – Nothing is being captured: USB Mic and Speakers are disconnected. The recording goes on and "
       "takes them up again when they return."},
      {{false, {}}, "Velmora – Nothing is being captured. The recording goes on."},
      {{true, {speakers}},
       "Velmora – Recording without Speakers (disconnected); it is taken up again when it returns."},
  };
  for (const Case& c : cases) EXPECT_EQ(tray_tooltip("Velmora", c.capture), c.tooltip);
}

// The title follows the active recording at every refresh, and is the program's name
// again once no recording runs.
TEST_F(TrayTest, TheTooltipSaysWhenNothingIsCaptured) {
  auto tray = make_tray();
  hold_recording(false);
  // The recording's microphone without a running stream: lost, not taken up yet.
  {
    // The slot stays locked only within these braces, because the refresh below looks into the
    // same slot.
    auto slot = audio::RECORDING_MANAGER.lock();
    (*slot)->state()->is_recording = true;
    (*slot)->state()->microphone_device.set(
        std::make_shared<const audio::AudioDevice>(audio::AudioDevice{"USB Mic", audio::AudioDeviceType::Input}));
  }
  // Despite its name, the call is expected to have set the tooltip by the time it returns: the
  // spec is read straight after it, without a wait.
  tray->update_tray_menu_async();
  EXPECT_EQ(trays_->spec(kMainTrayId)->tooltip,
            "Velmora – Nothing is being captured: USB Mic is disconnected. The recording goes on and takes it up "
            "again when it returns.");
  // Only the flag goes down; the manager with its lost microphone stays in the slot. The plain
  // title shows that the flag is what counts.
  audio::IS_RECORDING = false;
  tray->update_tray_menu_async();
  EXPECT_EQ(trays_->spec(kMainTrayId)->tooltip, "Velmora");
}

TEST_F(TrayTest, FreshInstallShowsTheDownloadLineAfterTheFirstRefresh) {
  // Nothing is stored about onboarding here, so this answer decides whether recording is possible.
  model_answer_ = false;
  ASSERT_TRUE(create_tray(*app_, platform_));
  auto spec = trays_->spec(kMainTrayId);
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->tooltip, "Velmora");
  // Menu 1 comes with the icon and already offers recording; the download line arrives with menu
  // 2, once the refresh has asked about the model.
  EXPECT_EQ(menus(2, 1), (std::vector<std::string>{kStoppedMenu, kDownloadMenu}));
  // The refresh writes its outcome once the menu is in place.
  EXPECT_TRUE(velmora::testing::eventually([] {
    log::flush();
    return LogCapture::get().count("Tray: Menu update result: Ok(())") == 1u;
  }, kWait, 1ms));
  // Counted before the next request, since another refresh can log the same text again.
  EXPECT_EQ(LogCapture::get().count("Tray: can_record: false"), 1u);
  // The refresh is the program's: any later request reaches the same tray.
  platform::update_tray_menu(*app_);
  // The menu is the same as before and is still set again, so the history grows to three.
  EXPECT_EQ(menus(3, 3), std::vector<std::string>{kDownloadMenu});
}

// The program's state owns the tray; the icon, which the tray's status area keeps, must
// not keep the tray alive in turn, or the two would never be freed.
TEST_F(TrayTest, TheTrayIsFreedWithTheProgramsStateWhileItsIconOutlivesIt) {
  ASSERT_TRUE(create_tray(*app_, platform_));
  std::weak_ptr<platform::TrayRefresher> tray = app_->state.get<platform::TrayRefresherHolder>()->current();
  // Waits until the first refresh has put its menu in place, so that the program's state is not
  // released in the middle of it.
  menus(2, 1);
  app_.reset();
  // The first refresh's task may still be letting go of its reference.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!tray.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(tray.expired());
  EXPECT_TRUE(trays_->choose(kMainTrayId, kTrayOpenWindow)) << "the icon is still there";
  EXPECT_TRUE(windows_->calls().empty()) << "and its menu reaches no tray";
}

// Whether a recording can start: a completed onboarding decides alone; otherwise (also
// when the stored status does not read: its defaults are not completed) the model check.
TEST_F(TrayTest, RecordingIsPossibleOnceOnboardingIsCompletedOrAModelIsAvailable) {
  // model_checks tells the two ways to a true answer apart: 0 where the completed onboarding
  // settled it, 1 where the model check was asked.
  struct Case {
    const char* name;
    const char* store;  // nullptr: nothing stored
    std::expected<bool, std::string> model;
    bool can_record;
    int model_checks;
  };
  // The stored status calls both models not downloaded, so "completed" is all that can make
  // recording possible in the first case.
  const std::string completed =
      R"({"status":{"version":"1.0","completed":true,"current_step":4,"model_status":{"parakeet":"not_downloaded",)"
      R"("summary":"not_downloaded"},"last_updated":"2025-06-01T12:34:56+00:00"}})";
  const std::string not_completed =
      R"({"status":{"version":"1.0","completed":false,"current_step":2,"model_status":{"parakeet":"not_downloaded",)"
      R"("summary":"not_downloaded"},"last_updated":"2025-06-01T12:34:56+00:00"}})";
  const Case cases[] = {
      {"completed, no model on disk", completed.c_str(), false, true, 0},
      {"not completed, a model available", not_completed.c_str(), true, true, 1},
      {"not completed, no model", not_completed.c_str(), false, false, 1},
      {"not completed, the model check fails", not_completed.c_str(), std::unexpected(std::string("disk gone")), false, 1},
      {"nothing stored, no model", nullptr, false, false, 1},
      {"unreadable store, a model available", "{not json", true, true, 1},
      {"unreadable store, no model", "{not json", false, false, 1},
  };
  for (const auto& c : cases) {
    velmora::testing::TempDir dir;
    // A folder and a tray of its own for each case, so that no store file is carried over;
    // "nothing stored" depends on that.
    app_->paths = core::AppPaths::rooted_at(dir.path());
    if (c.store) std::ofstream(dir.path() / kOnboardingStoreFile) << c.store;
    model_answer_ = c.model;
    model_checks_ = 0;
    auto tray = install_tray(*app_, platform_);
    EXPECT_EQ(tray->can_record(), c.can_record) << c.name;
    EXPECT_EQ(model_checks_, c.model_checks) << c.name;
  }
  log::flush();
  // A check that fails counts as no model and leaves this one record; the other cases must not
  // write it.
  EXPECT_EQ(LogCapture::get().count("Tray: Failed to check Parakeet models: disk gone, assuming not ready"), 1u);
}

TEST_F(TrayTest, TheRefreshFollowsTheRecordingFlagAndThePausedFlag) {
  auto tray = make_tray();
  EXPECT_EQ(tray->get_current_recording_state(), TrayRecordingState::Stopped);
  // Recording, with the slot still empty (a start publishing its manager): not paused.
  audio::IS_RECORDING = true;
  EXPECT_EQ(tray->get_current_recording_state(), TrayRecordingState::Recording);
  hold_recording(false);
  tray->update_tray_menu_async();
  // Replaces the manager in the slot by a paused one while the recording flag stays up.
  hold_recording(true);
  tray->update_tray_menu_async();
  // Still recording but the model is not usable: no line to stop it from the tray.
  model_answer_ = false;
  tray->update_tray_menu_async();
  EXPECT_EQ(menus(4), (std::vector<std::string>{"\u23F8 Pause Recording | \u23F9 Stop Recording" + kTail,
                                               "\u25B6 Resume Recording | \u23F9 Stop Recording" + kTail,
                                               kDownloadMenu}));
  log::flush();
  // Two, from the last two refreshes: the one without a usable model still derives Paused,
  // although its menu shows the download line alone.
  EXPECT_EQ(LogCapture::get().count("Tray: Current recording state: Paused"), 2u);
}

TEST_F(TrayTest, ToggleStopsARecordingThatIsRunningAndStartsOneOtherwise) {
  auto tray = make_tray();
  // Running (started elsewhere a moment ago): the toggle finalises it, starting nothing.
  audio::IS_RECORDING = true;
  trays_->choose(kMainTrayId, kTrayToggleRecording);
  // The Stopping line is set as progress and is not derived: the flag is still up, and a refresh
  // would show the Pause and Stop lines.
  EXPECT_EQ(menus(2), std::vector<std::string>{"[\u23F9 Stopping...]" + kTail});
  // The finalisation refreshes by itself; a successful toggle adds nothing (a menu it
  // added would stand before the next part's menus).
  EXPECT_TRUE(velmora::testing::eventually([this] { return !actions().empty(); }, kWait, 5ms));
  EXPECT_EQ(actions(), std::vector<std::string>{"finalize after 0 window calls"});
  EXPECT_EQ(trays_->history(kMainTrayId).size(), 2u);

  // Not recording and the start fails: the menu goes back to the derived state.
  audio::IS_RECORDING = false;
  start_answer_ = std::unexpected(std::string("no microphone"));
  trays_->choose(kMainTrayId, kTrayToggleRecording);
  // Menu 3 is the progress line set before the start is tried, menu 4 the refresh after it failed.
  // The flag is down, so that one derives Stopped.
  EXPECT_EQ(menus(4, 3), (std::vector<std::string>{"[\U0001F504 Starting Recording...]" + kTail, kStoppedMenu}));
  EXPECT_EQ(actions(), (std::vector<std::string>{"finalize after 0 window calls", "start"}));
  log::flush();
  EXPECT_EQ(LogCapture::get().count("Tray toggle: Failed to start recording: no microphone"), 1u);
  // Neither way of the toggle touches the window, unlike the Stop line.
  EXPECT_TRUE(windows_->calls().empty());
}

TEST_F(TrayTest, AnOperationThisBuildLacksFailsWithItsTextAndTheMenuIsRefreshed) {
  // Emptied before make_tray, which hands platform_ to the tray.
  platform_.actions = {};
  auto tray = make_tray();
  trays_->choose(kMainTrayId, kTrayToggleRecording);
  EXPECT_EQ(menus(3), (std::vector<std::string>{"[\U0001F504 Starting Recording...]" + kTail, kStoppedMenu}));
  // The slot stays empty, so after the failed stop the derived state is Recording and the menu
  // offers Pause, not Resume.
  audio::IS_RECORDING = true;
  trays_->choose(kMainTrayId, kTrayStopRecording);
  EXPECT_EQ(menus(5, 4), (std::vector<std::string>{"[\u23F9 Stopping...]" + kTail,
                                                  "\u23F8 Pause Recording | \u23F9 Stop Recording" + kTail}));
  log::flush();
  EXPECT_EQ(LogCapture::get().count(std::string("Tray toggle: Failed to start recording: ") + kStartNotAvailable), 1u);
  EXPECT_EQ(LogCapture::get().count(std::string("Tray: Failed to stop recording: ") + kFinalizeNotAvailable), 1u);
}

// A pause or resume that the recording refuses takes its progress line away again: the
// menu ends on the state as it really is. Neither touches the window.
TEST_F(TrayTest, ARefusedPauseOrResumeEndsOnTheDerivedMenu) {
  auto tray = make_tray();
  trays_->choose(kMainTrayId, kTrayPauseRecording);  // nothing records
  EXPECT_EQ(menus(3), (std::vector<std::string>{"[\u23F8 Pausing...] | \u23F9 Stop Recording" + kTail, kStoppedMenu}));
  // Two flags disagree here. The process-wide one is up, so the tray derives Paused; the manager's
  // own is down, so it refuses to resume. That is why menu 5 offers Resume again.
  hold_recording(true);  // in the slot as paused, but its state never started
  trays_->choose(kMainTrayId, kTrayResumeRecording);
  EXPECT_EQ(menus(5, 4), (std::vector<std::string>{"[\u25B6 Resuming...] | \u23F9 Stop Recording" + kTail,
                                                  "\u25B6 Resume Recording | \u23F9 Stop Recording" + kTail}));
  log::flush();
  EXPECT_EQ(LogCapture::get().count("Failed to pause recording from tray: No recording is currently active"), 1u);
  EXPECT_EQ(LogCapture::get().count("Failed to resume recording from tray: Cannot resume when not recording"), 1u);
  EXPECT_TRUE(windows_->calls().empty());
}

TEST_F(TrayTest, StopBringsTheMainWindowBackBeforeTheRecordingIsStopped) {
  struct Case {
    const char* name;
    std::vector<std::string> windows;
    std::vector<std::string> calls;
  };
  // A hidden window is brought up in four calls, the last of them a script; a closed one is made
  // and focused in two, with no script.
  const Case cases[] = {
      {"window hidden", {"main"}, {"unminimize main", "show main", "focus main", "run_script main"}},
      {"window closed", {}, {"create main", "focus main"}},
  };
  for (const auto& c : cases) {
    windows_ = std::make_shared<platform::FakeWindowLayer>(c.windows);
    platform_.windows = windows_;
    // A new status area for each case as well, so that menu numbers start at 1 again and menus(2)
    // means the same in both rounds.
    trays_ = std::make_shared<platform::FakeTrayIcons>();
    platform_.trays = trays_;
    actions_.clear();
    audio::IS_RECORDING = true;
    auto tray = make_tray();
    trays_->choose(kMainTrayId, kTrayStopRecording);
    // Checked without a wait: the window work has to be done by the time the click's handler
    // returns.
    EXPECT_EQ(windows_->calls(), c.calls) << c.name;
    EXPECT_EQ(menus(2), std::vector<std::string>{"[\u23F9 Stopping...]" + kTail}) << c.name;
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (actions().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    // The full number of window calls, 4 or 2, must have been made when finalising begins; a
    // smaller number in the record would mean that it began too early.
    EXPECT_EQ(actions(), std::vector<std::string>{"finalize after " + std::to_string(c.calls.size()) + " window calls"})
        << c.name;
  }
}

TEST_F(TrayTest, SettingsOpenWindowAndQuit) {
  struct Case {
    const char* name;
    std::vector<std::string> windows;
    std::string_view item;
    std::vector<std::string> calls;
  };
  // Settings does what "open window" does and then runs one script more. For a hidden window
  // run_script therefore stands twice, once from showing it and once for the way to the settings
  // page. The id "toggle" is close to a real one, toggle_recording, and must still do nothing.
  const Case cases[] = {
      {"settings, window hidden", {"main"}, kTraySettings,
       {"unminimize main", "show main", "focus main", "run_script main", "run_script main"}},
      // Made again from the configuration, focused, and sent to the settings page.
      {"settings, window closed", {}, kTraySettings, {"create main", "focus main", "run_script main"}},
      {"open window, window hidden", {"main"}, kTrayOpenWindow,
       {"unminimize main", "show main", "focus main", "run_script main"}},
      {"open window, window closed", {}, kTrayOpenWindow, {"create main", "focus main"}},
      {"quit", {"main"}, kTrayQuit, {"request_exit"}},
      {"an id the menu does not have", {"main"}, "toggle", {}},
  };
  for (const auto& c : cases) {
    windows_ = std::make_shared<platform::FakeWindowLayer>(c.windows);
    platform_.windows = windows_;
    auto tray = install_tray(*app_, platform_);
    // The event goes straight to the tray, with no icon made, as only window calls are compared
    // here.
    tray->handle_tray_menu_event(c.item);
    EXPECT_EQ(windows_->calls(), c.calls) << c.name;
  }
  // Nothing to make the window from: only the warning.
  windows_ = std::make_shared<platform::FakeWindowLayer>(std::vector<std::string>{});
  show_main_window(*windows_, {});
  EXPECT_TRUE(windows_->calls().empty());
  log::flush();
  EXPECT_EQ(LogCapture::get().count("Could not find main window"), 1u);
}

TEST_F(TrayTest, ARecreationThatFailsIsLogged) {
  windows_ = std::make_shared<platform::FakeWindowLayer>(std::vector<std::string>{});
  windows_->fail_with("no display");
  show_main_window(*windows_, {main_window_config()});
  // The attempt is listed although it failed, and no focus follows it.
  EXPECT_EQ(windows_->calls(), std::vector<std::string>{"create main"});
  log::flush();
  EXPECT_EQ(LogCapture::get().count("Failed to recreate main window: no display"), 1u);
}

TEST(OpenMainWindow, ShowsAnExistingWindowAndNeverMakesOne) {
  platform::FakeWindowLayer none(std::vector<std::string>{});
  // No window to show counts as success, and none is made; show_main_window would recreate it or
  // log a warning.
  EXPECT_TRUE(open_main_window(none));
  EXPECT_TRUE(none.calls().empty());

  platform::FakeWindowLayer hidden;
  EXPECT_TRUE(open_main_window(hidden));
  // The same three calls as from the tray, but without the script that follows them there.
  EXPECT_EQ(hidden.calls(), (std::vector<std::string>{"unminimize main", "show main", "focus main"}));

  platform::FakeWindowLayer failing;
  failing.fail_with("window system gone");
  auto answer = open_main_window(failing);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "window system gone");
  EXPECT_EQ(failing.calls(), std::vector<std::string>{"unminimize main"}) << "the first failure ends it";
}

TEST_F(TrayTest, WithoutAnIconEveryRefreshSaysSoAndNothingFails) {
  trays_->fail_create_with("no status area");
  auto made = create_tray(*app_, platform_);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "no status area");
  // The tray is still the program's refresher: refreshes and progress lines find no icon.
  auto holder = app_->state.get<platform::TrayRefresherHolder>();
  ASSERT_TRUE(holder);
  // The holder hands out the general refresher; the cast gets the Tray back for
  // set_tray_intermediate_state below.
  auto tray = std::dynamic_pointer_cast<Tray>(holder->current());
  ASSERT_TRUE(tray);
  tray->update_tray_menu_async();
  tray->set_tray_intermediate_state(TrayRecordingState::Pausing);
  log::flush();
  // One record from each of the two calls above. A first refresh started by the failed create_tray
  // could add a third, so the exact count matters.
  EXPECT_EQ(LogCapture::get().count("Tray: Could not find tray with id 'main-tray'"), 2u);
  EXPECT_FALSE(trays_->exists(kMainTrayId));
}

}  // namespace
}  // namespace velmora::app

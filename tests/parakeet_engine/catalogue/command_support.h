// The speech-model command tests' world: a data folder whose "models" folder is the
// configured models folder, the stand-in manifest, an application handle that records
// events and counts tray refreshes, and the commands called as the pages call them.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_harness.h"
#include "commands/entry.h"
#include "core/app_handle.h"
#include "core/app_origin.h"
#include "core/events.h"
#include "parakeet_engine/catalogue/commands.h"
#include "parakeet_engine/catalogue/engine.h"
#include "parakeet_engine/standin_support.h"
#include "platform/tray/tray_refresher.h"
#include "support/recording_sink.h"

namespace velmora::parakeet_engine::testing {

using RecordingSink = velmora::testing::RecordingSink;

// The world of one test. The engine slot and the configured models folder start empty;
// `configure()` sets the folder as start-up does and `init()` creates the engine.
class SpeechCommands {
 public:
  SpeechCommands() {
    use_standin_manifest();
    app_ = std::make_shared<core::AppHandle>();
    app_->paths = core::AppPaths::rooted_at(dir_.path() / "data");
    app_->events = sink_;
    app_->state.try_manage(std::make_shared<platform::TrayRefresherHolder>(tray_));
    auto table = std::make_shared<commands::CommandTable>();
    register_commands(*table, {.file_dialog = dialog, .folder_opener = opener});
    entry_ = std::make_unique<commands::CommandEntry>(std::move(table), app_, core::desktop_origin());
  }
  ~SpeechCommands() { restore_builtin_manifest(); }
  SpeechCommands(const SpeechCommands&) = delete;
  SpeechCommands& operator=(const SpeechCommands&) = delete;

  // The answer: its JSON text, or "error: " and the error text.
  std::string call(const std::string& name, core::Json args = core::Json::object()) {
    auto answer = commands::test::call_entry(*entry_, name, std::move(args));
    if (!answer.ok) return "error: " + commands::test::error_of(answer);
    return answer.json_text();
  }
  core::Json call_json(const std::string& name, core::Json args = core::Json::object()) {
    auto answer = commands::test::call_entry(*entry_, name, std::move(args));
    EXPECT_TRUE(answer.ok) << name << ": " << commands::test::error_of(answer);
    return answer.json();
  }
  // Starts a call without waiting for it.
  std::shared_ptr<commands::test::Call> start(const std::string& name, core::Json args = core::Json::object()) {
    auto call = std::make_shared<commands::test::Call>();
    entry_->handle(call->request(name, std::move(args)));
    return call;
  }

  void configure() { set_up_configured_models_dir(app_->paths.data_dir); }
  std::shared_ptr<ParakeetEngine> init() {
    configure();
    EXPECT_EQ(call("parakeet_init"), "null");
    return current_parakeet_engine();
  }
  fs::path models_dir() const { return app_->paths.data_dir / "models" / "parakeet"; }
  fs::path model_dir(const char* id) const { return models_dir() / id; }

  RecordingSink& sink() { return *sink_; }
  core::AppHandle& app() { return *app_; }
  std::size_t tray_refreshes() const { return tray_->requests(); }
  const fs::path& root() const { return dir_.path(); }

  std::shared_ptr<platform::FakeFileDialog> dialog = std::make_shared<platform::FakeFileDialog>();
  std::shared_ptr<platform::FakeFolderOpener> opener = std::make_shared<platform::FakeFolderOpener>();

 private:
  ProcessSlots slots_;
  velmora::testing::TempDir dir_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<platform::CountingTrayRefresher> tray_ = std::make_shared<platform::CountingTrayRefresher>();
  std::shared_ptr<core::AppHandle> app_;
  std::unique_ptr<commands::CommandEntry> entry_;
};

inline core::Json model_arg(const std::string& name) { return core::Json{{"modelName", name}}; }

}  // namespace velmora::parakeet_engine::testing

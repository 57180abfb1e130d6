// The program's own main page in the real shell, with files dragged onto its window by
// the XTest pointer on an X server of the test's own: an audio file among the dropped
// files opens the import dialog on that file, described by the real probe of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <set>

#include "app/plugins/plugins.h"
#include "audio/import/audio_file_commands.h"
#include "commands/entry.h"
#include "commands/table.h"
#include "context/app_context.h"
#include "context/program_assets.h"
#include "core/app_origin.h"
#include "drag_source.h"
#include "harness.h"
#include "hosts/shell/embedded_asset_source.h"
#include "own_display.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "xtest_pointer.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using core::Json;
using testing::ShellHarness;

// The first pages of the program take a while on a busy machine (a fresh web process,
// every script compiled).
constexpr std::chrono::seconds kLongWait{90};

TEST(ImportDrop, AnAudioFileDroppedOnTheMainWindowOpensTheImportDialogOnIt) {
  auto context = context::create_app_context(context::shared_program_assets());
  std::shared_ptr<const context::AllowedCommandTable> permissions(context, &context->allowed_commands);
  ShellHarness::Options options;
  options.may_receive_events = testing::allowed_listeners(permissions);
  std::string why;
  auto* harness = testing::shell_on_own_display(options, &why);
  if (!harness) GTEST_SKIP() << why;

  // The back end the dialog needs: onboarding done, the event plug-in, and the real
  // probe of audio files. Every other call is answered with an error, which the page
  // takes in its stride.
  auto app = std::make_shared<core::AppHandle>();
  app->events = harness->events();
  auto table = std::make_shared<commands::CommandTable>();
  table->immediate("get_secure_storage_status", [] { return Json{{"available", true}, {"error", nullptr}}; });
  table->immediate("get_onboarding_status", [] { return Json{{"completed", true}}; });
  app::plugins::register_plugin_commands(
      *table, {.context = context, .windows = std::make_shared<platform::FakeWindowLayer>()});
  audio::register_audio_file_commands(*table);
  auto entry = std::make_shared<commands::CommandEntry>(table, app, core::desktop_origin(), permissions);
  std::mutex mutex;
  std::set<std::string> listened;
  std::vector<std::string> validated;
  harness->set_command_handler([&, entry](commands::CommandRequest request) {
    if (const auto* args = std::get_if<Json>(&request.payload)) {
      std::lock_guard lock(mutex);
      if (request.name == "plugin:event|listen") listened.insert(args->value("event", ""));
      if (request.name == "validate_audio_file_command") validated.push_back(args->value("path", ""));
    }
    entry->handle(std::move(request));
  });
  harness->set_assets(platform::embedded_asset_source(context));

  // A real recording-like file (3 s of a tone, 16 kHz mono WAV) beside a text file.
  velmora::testing::TempDir dir;
  auto audio_file = dir / "Team sync.wav";
  auto notes = dir / "notes.txt";
  std::ofstream(notes) << "agenda";
  auto made = velmora::testing::run_process({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=3",
                                    "-ar", "16000", "-ac", "1", audio_file.string()});
  ASSERT_EQ(made.exit_status, 0) << made.err;

  platform::WindowConfig config;
  config.label = "main";
  config.page = "index.html";
  config.title = "main";
  config.size = {900, 640};
  ASSERT_TRUE(harness->shell().create(config));
  ASSERT_TRUE(harness->wait_until("main", "return document.querySelector('[data-shell]') !== null;", kLongWait))
      << "the main page never drew its shell";
  auto listening = [&] {
    std::lock_guard lock(mutex);
    return listened.contains("velmora:drag-drop");
  };
  auto deadline = std::chrono::steady_clock::now() + kLongWait;
  while (!listening() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(listening()) << "the page never listened for drops";
  EXPECT_EQ(harness->eval("main", "return document.querySelector('[data-import-dialog]') === null;").value(), true);

  std::vector<std::string> uris;
  for (const auto& path : {notes, audio_file}) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    uris.emplace_back(uri);
    g_free(uri);
  }
  auto main = harness->shell().geometry("main");
  ASSERT_TRUE(main) << main.error();
  const int source_x = main->x + main->width + 100, source_y = 100;
  auto source = testing::open_drag_source(*harness, source_x, source_y, uris);
  int inside_x = main->x + main->width / 2, inside_y = main->y + main->height / 2;

  testing::FakePointer pointer(testing::own_display());
  ASSERT_TRUE(pointer.connected());
  ASSERT_TRUE(source.wait_until_mapped()) << "the drag source never showed";
  pointer.move_to(source_x + 50, source_y + 50);
  pointer.press();
  pointer.glide_to(inside_x, inside_y);
  // The page shows its drop overlay while the files are over it.
  EXPECT_TRUE(harness->wait_until("main", "return document.querySelector('[data-drop-overlay]') !== null;", 20s))
      << "no drop overlay";
  pointer.glide_to(inside_x + 20, inside_y + 10);
  pointer.release();

  const std::string described = R"JS(
    const card = document.querySelector('[data-import-dialog] [data-import-file]');
    return card !== null && card.querySelector('[data-file-duration]')?.textContent === '0:03';
  )JS";
  ASSERT_TRUE(harness->wait_until("main", described, kLongWait)) << "the import dialog never showed the file";
  auto shown = harness->eval("main", R"JS(
    const dialog = document.querySelector('[data-import-dialog]');
    return {
      state: dialog.dataset.importDialog,
      name: dialog.querySelector('[data-import-file] p[title]').textContent,
      size: dialog.querySelector('[data-file-size]').textContent,
      title: dialog.querySelector('input').value,
      overlay: document.querySelector('[data-drop-overlay]') !== null,
      address: location.href,
    };
  )JS");
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(*shown, Json({{"state", "idle"},
                          {"name", "Team sync"},
                          {"size", "93.8 KB"},  // 96,044 bytes: 3 s of 16-bit samples and the header
                          {"title", "Team sync"},
                          {"overlay", false},
                          {"address", "velmora://localhost/index.html"}}));
  if (const char* snapshots = std::getenv("VELMORA_SNAPSHOT_DIR")) {
    auto png = std::make_shared<std::promise<std::expected<std::string, std::string>>>();
    auto taken = png->get_future();
    harness->shell().post([harness, png] {
      harness->shell().snapshot("main", [png](auto image) { png->set_value(std::move(image)); });
    });
    if (taken.wait_for(20s) == std::future_status::ready) {
      if (auto image = taken.get()) std::ofstream(std::string(snapshots) + "/import-drop.png") << *image;
    }
  }
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(validated, std::vector<std::string>{audio_file.string()}) << "only the audio file is probed";
  }

  auto settle = std::chrono::steady_clock::now() + 10s;
  while (source.ended->load() < 1 && std::chrono::steady_clock::now() < settle) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(source.ended->load(), 1) << "GTK never finished the drag";
  testing::close_drag_source(*harness, source);
  harness->close_all();
}

}  // namespace
}  // namespace velmora

// The file dialogs of the program: GTK's chooser over "main", asked for from a worker
// thread (or, for the asynchronous save, from the window thread) and answered through
// GTK itself, as a user would.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <thread>

#include "chooser_driver.h"
#include "harness.h"
#include "hosts/shell/gtk/gtk_file_dialog.h"
#include "own_display.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::ShellHarness;
namespace fs = std::filesystem;
using Paths = std::optional<std::vector<fs::path>>;

using testing::on_window;
using testing::shown_chooser;
using testing::shown_notice;
using testing::Notice;

class FileDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // A screen of our own: the chooser would cover other tests' windows on the shared one.
    std::string why;
    harness_ = testing::shell_on_own_display({}, &why);
    if (!harness_) GTEST_SKIP() << why;
    ASSERT_TRUE(harness_->open("main", "index.html"));
    dialog_ = platform::gtk::gtk_file_dialog(harness_->shell());
    for (const char* name : {"talk.WAV", "notes.wav", "other.mp3"}) {
      std::ofstream(dir_ / name) << "x";
    }
  }
  void TearDown() override {
    if (harness_) harness_->close_all();
  }

  ShellHarness* harness_ = nullptr;
  std::shared_ptr<platform::FileDialog> dialog_;
  velmora::testing::TempDir dir_;
};

TEST_F(FileDialogs, EachKindAnswersTheChoiceOrNothingWhenCancelled) {
  const std::vector<platform::FileFilter> audio = {{"Audio Files", {"wav", "m4a"}}};
  enum class Kind { One, Several, Save, SaveFromWindowThread };
  struct Case {
    const char* name;
    Kind kind;
    bool choose;
    Paths expected;
  };
  const Case cases[] = {
      {"one file", Kind::One, true, std::vector<fs::path>{dir_ / "talk.WAV"}},
      {"one file, cancelled", Kind::One, false, std::nullopt},
      {"several files", Kind::Several, true, std::vector<fs::path>{dir_ / "notes.wav", dir_ / "talk.WAV"}},
      {"several files, cancelled", Kind::Several, false, std::nullopt},
      {"save", Kind::Save, true, std::vector<fs::path>{dir_ / "summary.wav"}},
      {"save, cancelled", Kind::Save, false, std::nullopt},
      {"save from the window thread", Kind::SaveFromWindowThread, true, std::vector<fs::path>{dir_ / "summary.wav"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = std::make_shared<std::promise<Paths>>();
    auto answered = answer->get_future();
    auto to_paths = [](std::optional<fs::path> path) -> Paths {
      if (!path) return std::nullopt;
      return std::vector<fs::path>{*path};
    };
    std::thread worker;
    switch (c.kind) {
      case Kind::One:
        worker = std::thread([&, answer] { answer->set_value(to_paths(dialog_->pick_file(audio))); });
        break;
      case Kind::Several:
        worker = std::thread([&, answer] { answer->set_value(dialog_->pick_files(audio)); });
        break;
      case Kind::Save:
        worker = std::thread([&, answer] { answer->set_value(to_paths(dialog_->save_file(audio, "meeting.wav"))); });
        break;
      case Kind::SaveFromWindowThread:
        harness_->shell().post([&, answer, to_paths] {
          dialog_->save_file_async(audio, "meeting.wav",
                                   [answer, to_paths](std::optional<fs::path> path) { answer->set_value(to_paths(path)); });
        });
        break;
    }
    GtkFileChooserDialog* chooser = shown_chooser(*harness_);
    ASSERT_NE(chooser, nullptr) << "no chooser was shown";
    auto* files = GTK_FILE_CHOOSER(chooser);
    bool is_save = c.kind == Kind::Save || c.kind == Kind::SaveFromWindowThread;
    // Over the main window, local files only, our filter matching any letter case.
    EXPECT_TRUE(on_window<bool>(*harness_, [&] {
      GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(chooser));
      return parent == harness_->shell().toolkit_window("main") && gtk_file_chooser_get_local_only(files);
    }));
    EXPECT_EQ(on_window<bool>(*harness_, [&] { return gtk_file_chooser_get_select_multiple(files) != FALSE; }),
              c.kind == Kind::Several);
    auto filter_admits = [&](const char* name) {
      return on_window<bool>(*harness_, [&, name] {
        GtkFileFilter* filter = gtk_file_chooser_get_filter(files);
        GtkFileFilterInfo info{};
        info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
        info.display_name = name;
        return filter && gtk_file_filter_get_name(filter) == std::string("Audio Files") &&
               gtk_file_filter_filter(filter, &info);
      });
    };
    EXPECT_TRUE(filter_admits("TALK.WAV"));
    EXPECT_TRUE(filter_admits("a.M4a"));
    EXPECT_FALSE(filter_admits("other.mp3"));
    if (is_save) {
      EXPECT_EQ(on_window<std::string>(*harness_, [&] {
        char* name = gtk_file_chooser_get_current_name(files);
        std::string out = name ? name : "";
        g_free(name);
        return out;
      }), "meeting.wav");
    }
    if (c.choose) {
      on_window<bool>(*harness_, [&] {
        gtk_file_chooser_set_current_folder(files, dir_.path().c_str());
        if (is_save) gtk_file_chooser_set_current_name(files, "summary.wav");
        return true;
      });
    }
    // The folder loads in the background, and the chooser puts its cursor on the first
    // row once it has loaded (a selection made before that is lost). So the selection is
    // checked and the dialog answered in one turn of the window loop, and the selection
    // made again until it holds then. Selecting all of the folder takes what the filter
    // shows: both WAV files, not the MP3.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    bool answered_dialog = false;
    while (!answered_dialog && std::chrono::steady_clock::now() < deadline) {
      answered_dialog = on_window<bool>(*harness_, [&] {
        if (c.choose && !is_save) {
          std::vector<fs::path> now;
          GSList* names = gtk_file_chooser_get_filenames(files);
          for (GSList* n = names; n; n = n->next) now.emplace_back(static_cast<char*>(n->data));
          g_slist_free_full(names, g_free);
          std::sort(now.begin(), now.end());
          if (now != *c.expected) {
            if (c.kind == Kind::Several) {
              gtk_file_chooser_select_all(files);
            } else {
              gtk_file_chooser_select_filename(files, c.expected->front().c_str());
            }
            return false;
          }
        }
        gtk_dialog_response(GTK_DIALOG(chooser), c.choose ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
        return true;
      });
      if (!answered_dialog) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(answered_dialog) << "the choice never held";
    ASSERT_EQ(answered.wait_for(20s), std::future_status::ready);
    auto got = answered.get();
    if (got) std::sort(got->begin(), got->end());
    EXPECT_EQ(got, c.expected);
    if (worker.joinable()) worker.join();
  }
}

// Selects `file` in the shown chooser and accepts it, once the selection holds (the
// folder loads in the background and takes a selection made too early away).
bool choose(ShellHarness& harness, GtkFileChooserDialog* chooser, const fs::path& file) {
  auto* files = GTK_FILE_CHOOSER(chooser);
  on_window<bool>(harness, [&] {
    gtk_file_chooser_set_current_folder(files, file.parent_path().c_str());
    return true;
  });
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    bool accepted = on_window<bool>(harness, [&] {
      gchar* now = gtk_file_chooser_get_filename(files);
      bool held = now && fs::path(now) == file;
      g_free(now);
      if (!held) {
        gtk_file_chooser_select_filename(files, file.c_str());
        return false;
      }
      gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
      return true;
    });
    if (accepted) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// A file whose name is not UTF-8 could not travel to a page and back as text: the
// dialog refuses it, names it as far as it can, and lets the user choose again.
TEST_F(FileDialogs, AFileWhoseNameIsNotUtf8IsRefusedAndTheChooserComesBack) {
  const fs::path bad = dir_ / "talk \xff\xfe.wav";
  std::ofstream(bad) << "x";
  auto answer = std::make_shared<std::promise<std::optional<fs::path>>>();
  auto answered = answer->get_future();
  std::thread worker([&, answer] { answer->set_value(dialog_->pick_file({})); });
  // A failed check must not take the whole program down with a thread left running.
  struct EndWorker {
    std::thread& thread;
    std::future<std::optional<fs::path>>& answered;
    ~EndWorker() {
      if (!answered.valid() || answered.wait_for(0s) == std::future_status::ready) {
        thread.join();
      } else {
        thread.detach();
      }
    }
  } end_worker{worker, answered};

  GtkFileChooserDialog* chooser = shown_chooser(*harness_);
  ASSERT_NE(chooser, nullptr) << "no chooser was shown";
  ASSERT_TRUE(choose(*harness_, chooser, bad)) << "the choice never held";

  Notice notice = shown_notice(*harness_);
  ASSERT_NE(notice.dialog, nullptr) << "the refusal was never shown";
  EXPECT_EQ(notice.text, "This file's name is not valid UTF-8; rename it and try again");
  EXPECT_EQ(notice.secondary, (dir_ / "talk \xEF\xBF\xBD\xEF\xBF\xBD.wav").string());
  EXPECT_EQ(answered.wait_for(200ms), std::future_status::timeout) << "nothing is answered while the user reads";
  on_window<bool>(*harness_, [&] {
    gtk_dialog_response(GTK_DIALOG(notice.dialog), GTK_RESPONSE_OK);
    return true;
  });

  // The chooser again, in the refused file's folder; a good choice is answered.
  chooser = shown_chooser(*harness_);
  ASSERT_NE(chooser, nullptr) << "the chooser did not come back";
  EXPECT_EQ(on_window<std::string>(*harness_, [&] {
    gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
    std::string out = folder ? folder : "";
    g_free(folder);
    return out;
  }), dir_.path().string());
  ASSERT_TRUE(choose(*harness_, chooser, dir_ / "notes.wav"));
  ASSERT_EQ(answered.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(answered.get(), std::optional<fs::path>(dir_ / "notes.wav"));
}

TEST_F(FileDialogs, ABlockingDialogAskedForOnTheWindowThreadAnswersCancelledAtOnce) {
  auto answer = on_window<bool>(*harness_, [this] { return dialog_->pick_file({}).has_value(); });
  EXPECT_FALSE(answer);
}

}  // namespace
}  // namespace velmora

// Files a page offers for download, in a real window: the user's choice in the shell's
// save dialog (GTK's chooser, answered later while the window loop runs on) is where the
// file goes; a cancelled dialog writes nothing; navigations that are not downloads stay
// refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

#include "chooser_driver.h"
#include "core/log.h"
#include "harness.h"
#include "own_display.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using core::Json;
using testing::on_window;
using testing::ShellHarness;
using testing::shown_chooser;
namespace fs = std::filesystem;

// The page's own script (the page's policy admits no inline script): `offer(name)` hands
// the text as a file through a link with the download attribute (the attribute left out
// when `name` is null); `show()` opens the same kind of address as a page.
constexpr const char* kOfferScript = R"JS(
  const objectAddress = (text) => URL.createObjectURL(new Blob([text], { type: "text/markdown" }));
  window.offer = (name, text) => {
    const link = document.createElement("a");
    link.href = objectAddress(text);
    if (name !== null) link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
  };
)JS";

// Log lines as they are written, for waiting on what the shell did.
class LogLines {
 public:
  explicit LogLines(const fs::path& dir) {
    log::LoggerOptions options;
    options.log_dir = dir;
    options.console = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    };
    installed_ = log::install_logger(options).has_value();
    log::set_max_level(log::Level::Info);
  }
  ~LogLines() {
    if (installed_) log::uninstall_logger_for_tests();
  }
  bool installed() const { return installed_; }
  std::size_t count(std::string_view text) {
    log::flush();
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.find(text) != l.npos; }));
  }
  // Waits until `text` has been logged `times` times in all.
  bool wait_for(std::string_view text, std::size_t times = 1) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (count(text) < times) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  bool installed_ = false;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

constexpr const char* kSaved = "Download saved to ";
constexpr const char* kDropped = "Download stopped, nothing written";
constexpr const char* kRefused = "Blocked WebView navigation to a non-application origin";

class PageDownloads : public ::testing::Test {
 protected:
  void SetUp() override {
    // A screen of our own: the save dialog would cover other tests' windows.
    std::string why;
    harness_ = testing::shell_on_own_display({}, &why);
    if (!harness_) GTEST_SKIP() << why;
    harness_->set_assets([](const std::string& path) {
      if (path == "/offer.js") {
        platform::AssetResponse script;
        script.content_type = "text/javascript";
        script.body = kOfferScript;
        return script;
      }
      return testing::html_page("<p>summary</p><script src=\"/offer.js\"></script>");
    });
    ASSERT_TRUE(logs_.installed());
    ASSERT_TRUE(harness_->open("main", "index.html"));
    ASSERT_TRUE(harness_->wait_until("main", "return typeof window.offer === 'function';"));
  }
  void TearDown() override {
    if (harness_) harness_->close_all();
  }

  // Answers the shown save dialog: saves as `name` in `dir_`, or cancels without a name.
  // Keeps the name the dialog proposed.
  void answer_dialog(std::optional<std::string> name) {
    GtkFileChooserDialog* chooser = shown_chooser(*harness_);
    ASSERT_NE(chooser, nullptr) << "no save dialog was shown";
    auto* files = GTK_FILE_CHOOSER(chooser);
    proposed_.push_back(on_window<std::string>(*harness_, [&] {
      gchar* proposal = gtk_file_chooser_get_current_name(files);
      std::string out = proposal ? proposal : "";
      g_free(proposal);
      return out;
    }));
    if (!name) {
      on_window<bool>(*harness_, [&] {
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
        return true;
      });
      return;
    }
    // The chooser moves to a folder in the background: the choice is made, then checked
    // and answered in one later turn of the window loop once it holds.
    const fs::path wanted = dir_ / *name;
    on_window<bool>(*harness_, [&] {
      gtk_file_chooser_set_current_folder(files, dir_.path().c_str());
      gtk_file_chooser_set_current_name(files, name->c_str());
      return true;
    });
    auto deadline = std::chrono::steady_clock::now() + 20s;
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < deadline) {
      answered = on_window<bool>(*harness_, [&] {
        gchar* chosen = gtk_file_chooser_get_filename(files);
        bool holds = chosen && wanted == chosen;
        g_free(chosen);
        if (holds) gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
        return holds;
      });
      if (!answered) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(answered) << "the dialog never held " << wanted;
  }
  // Answers the chooser's question whether to replace an existing file: yes.
  void confirm_replace() {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    bool confirmed = false;
    while (!confirmed && std::chrono::steady_clock::now() < deadline) {
      confirmed = on_window<bool>(*harness_, [] {
        GtkDialog* question = nullptr;
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w; w = w->next) {
          if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
            question = GTK_DIALOG(w->data);
          }
        }
        g_list_free(windows);
        if (question) gtk_dialog_response(question, GTK_RESPONSE_ACCEPT);
        return question != nullptr;
      });
      if (!confirmed) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(confirmed) << "the dialog never asked whether to replace the file";
  }
  std::expected<Json, std::string> offer(const Json& name, const std::string& text) {
    return harness_->eval("main", "window.offer(" + name.dump() + ", " + Json(text).dump() + "); return true;");
  }

  velmora::testing::TempDir log_dir_;
  LogLines logs_{log_dir_.path()};
  ShellHarness* harness_ = nullptr;
  velmora::testing::TempDir dir_;
  std::vector<std::string> proposed_;  // the names the save dialogs proposed
};

TEST_F(PageDownloads, AnOfferedFileIsSavedWhereTheDialogSaysAndACancelWritesNothing) {
  ASSERT_TRUE(offer("Quarterly planning.md", "# Notes\n\n- Budget agreed\n"));
  answer_dialog("kept notes.md");
  ASSERT_TRUE(logs_.wait_for(kSaved)) << "the download never finished";
  EXPECT_EQ(logs_.count(std::string(kSaved) + (dir_ / "kept notes.md").string()), 1u);
  EXPECT_EQ(read_file(dir_ / "kept notes.md"), "# Notes\n\n- Budget agreed\n");

  // Offered again, the same name chosen: the dialog asks about replacing it, and once the
  // user agrees the file is replaced.
  ASSERT_TRUE(offer("Quarterly planning.md", "second version"));
  answer_dialog("kept notes.md");
  confirm_replace();
  ASSERT_TRUE(logs_.wait_for(kSaved, 2));
  EXPECT_EQ(read_file(dir_ / "kept notes.md"), "second version");

  ASSERT_TRUE(offer("Other.md", "never written"));
  answer_dialog(std::nullopt);
  ASSERT_TRUE(logs_.wait_for(kDropped)) << "the cancelled download never ended";
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"kept notes.md"});
  EXPECT_EQ(logs_.count(kSaved), 2u);

  // The dialog proposed the page's own names, and the page never moved.
  EXPECT_EQ(proposed_, (std::vector<std::string>{"Quarterly planning.md", "Quarterly planning.md", "Other.md"}));
  EXPECT_EQ(harness_->eval("main", "return location.href;").value(), "velmora://localhost/index.html");
  EXPECT_EQ(logs_.count(kRefused), 0u);
}

TEST_F(PageDownloads, NavigationsThatAreNoDownloadStayRefused) {
  struct Case {
    const char* name;
    const char* script;
  };
  const Case cases[] = {
      {"the page's own object address without the download attribute", "window.offer(null, 'shown?');"},
      {"another origin", "location.href = 'https://example.com/';"},
      {"another origin, with the download attribute",
       "const a = document.createElement('a'); a.href = 'https://example.com/x.md'; a.download = 'x.md';"
       " document.body.appendChild(a); a.click(); a.remove();"},
  };
  std::size_t refused = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(harness_->eval("main", std::string(c.script) + " return true;"));
    ASSERT_TRUE(logs_.wait_for(kRefused, ++refused)) << "no refusal";
    EXPECT_EQ(harness_->eval("main", "return [location.href, typeof window.offer];").value(),
              Json::array({"velmora://localhost/index.html", "function"}));
  }
  // A download would have asked for a destination first.
  EXPECT_EQ(testing::on_window<bool>(*harness_, [] {
    bool any = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) any = any || GTK_IS_FILE_CHOOSER_DIALOG(w->data);
    g_list_free(windows);
    return any;
  }), false) << "a save dialog was shown";
  EXPECT_EQ(logs_.count(kSaved) + logs_.count(kDropped), 0u);
}

}  // namespace
}  // namespace velmora

/*
 * Shows GTK's native file chooser and turns its response into paths. The blocking calls post the
 * chooser to the window thread and wait there on a future, while the asynchronous save shows it
 * directly or posts it without waiting. Both meet in `show_chooser`, and `on_response` then either
 * passes the answer on or, when a chosen path is not valid UTF-8, shows a notice and opens the
 * chooser again. The request and the callback travel together through that loop, so the caller
 * hears nothing until a choice is accepted or cancelled.
 */
#include "hosts/shell/gtk/gtk_file_dialog.h"

#include <gtk/gtk.h>

#include <future>

#include "core/log.h"

namespace velmora::platform::gtk {
namespace {

constexpr const char* kGtkFileDialogLogTarget = "app_lib::platform::dialogs";

enum class Kind { OpenOne, OpenSeveral, Save };

using Paths = std::optional<std::vector<std::filesystem::path>>;
using Done = std::function<void(Paths)>;

// What to show; kept while the chooser is up so it can be shown again.
struct ChooserRequest {
  GtkShell* shell = nullptr;
  Kind kind = Kind::OpenOne;
  std::vector<FileFilter> filters;
  std::string suggested_name;
  std::optional<std::filesystem::path> folder;  // where the chooser opens (none: its own choice)
};

void show_chooser(ChooserRequest request, Done done);

// State of one chooser on the screen, allocated by `show_chooser` and deleted by `on_response`. It
// also carries the reference to the chooser, which GTK does not keep alive on its own.
struct Shown {
  GtkFileChooserNative* chooser = nullptr;
  ChooserRequest request;
  Done done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* shown = static_cast<Shown*>(data);
  // Stays empty for every response but accept, which callers read as a cancel.
  Paths answer;
  std::vector<std::filesystem::path> refused;
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::filesystem::path> paths;
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = names; item; item = item->next) {
      // Each name is a separate GLib allocation, so it is copied and freed here; the list itself
      // is freed after the loop.
      paths.emplace_back(static_cast<const char*>(item->data));
      g_free(item->data);
    }
    g_slist_free(names);
    for (const auto& path : paths) {
      if (!path_is_utf8(path)) refused.push_back(path);
    }
    // Only local files can be chosen, so a choice without a path is a cancel.
    if (!paths.empty()) answer = std::move(paths);
  }
  // The request and callback are moved out first because `shown` is deleted before either is used,
  // and both may be needed for another round.
  ChooserRequest request = std::move(shown->request);
  Done done = std::move(shown->done);
  gtk_native_dialog_destroy(dialog);
  g_object_unref(shown->chooser);
  delete shown;
  // One bad path refuses the whole choice: with three files picked and one of them not valid
  // UTF-8, none is returned and the user chooses again.
  if (refused.empty()) {
    done(std::move(answer));
    return;
  }
  // Told why, the user chooses again where they were (or cancels).
  for (const auto& path : refused) VL_WARN(kGtkFileDialogLogTarget, "{}", not_utf8_file_name_message(path));
  // With several refused files, the folder of the first one is used.
  request.folder = refused.front().parent_path();
  GtkWindow* parent = request.shell->toolkit_window("main");
  show_not_utf8_notice(parent, refused, [request = std::move(request), done = std::move(done)]() mutable {
    show_chooser(std::move(request), std::move(done));
  });
}

// Shows the chooser without waiting; `done` gets the answer on the window thread.
void show_chooser(ChooserRequest request, Done done) {
  // The two open kinds share one action and differ only in whether several files can be selected.
  auto action = request.kind == Kind::Save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWindow* parent = request.shell->toolkit_window("main");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(nullptr, parent, action, nullptr, nullptr);
  auto* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_local_only(files, TRUE);
  gtk_file_chooser_set_select_multiple(files, request.kind == Kind::OpenSeveral);
  if (request.kind == Kind::Save) {
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    // GTK accepts a proposed name only in save mode, so it is set inside this branch.
    if (!request.suggested_name.empty()) gtk_file_chooser_set_current_name(files, request.suggested_name.c_str());
  }
  if (request.folder) gtk_file_chooser_set_current_folder(files, request.folder->c_str());
  for (const auto& filter : request.filters) {
    GtkFileFilter* entry = gtk_file_filter_new();
    gtk_file_filter_set_name(entry, filter.name.c_str());
    for (const auto& extension : filter.extensions) gtk_file_filter_add_pattern(entry, extension_glob(extension).c_str());
    // A GTK filter without a pattern matches nothing, so a filter with no extensions is made to
    // admit all files.
    if (filter.extensions.empty()) gtk_file_filter_add_pattern(entry, "*");
    gtk_file_chooser_add_filter(files, entry);  // takes the floating reference
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), parent != nullptr);
  // The request is moved only now, since the lines above still read it. From here the response
  // handler owns `shown`.
  auto* shown = new Shown{chooser, std::move(request), std::move(done)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), shown);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

class GtkFileDialog final : public FileDialog {
 public:
  explicit GtkFileDialog(GtkShell& shell) : shell_(shell) {}

  std::optional<std::filesystem::path> pick_file(const std::vector<FileFilter>& filters) override {
    return first(wait_for(Kind::OpenOne, filters, {}));
  }

  std::optional<std::vector<std::filesystem::path>> pick_files(const std::vector<FileFilter>& filters) override {
    return wait_for(Kind::OpenSeveral, filters, {});
  }

  std::optional<std::filesystem::path> save_file(const std::vector<FileFilter>& filters,
                                                 const std::string& suggested_name) override {
    return first(wait_for(Kind::Save, filters, suggested_name));
  }

  void save_file_async(const std::vector<FileFilter>& filters, const std::string& suggested_name,
                       std::function<void(std::optional<std::filesystem::path>)> done) override {
    // Work posted to an ended loop would not run and `done` would stay unanswered, so the cancel
    // is given here, on the calling thread.
    if (!shell_.on_window_thread() && shell_.loop_ended()) {
      VL_WARN(kGtkFileDialogLogTarget, "The window loop has ended: no file dialog can be shown; answering as cancelled");
      done(std::nullopt);
      return;
    }
    // The filters and the name are copied because the chooser may be shown after this call has
    // returned.
    auto show = [this, filters, suggested_name, done = std::move(done)]() mutable {
      show_chooser({&shell_, Kind::Save, filters, suggested_name, std::nullopt},
                   [done = std::move(done)](Paths paths) { done(first(std::move(paths))); });
    };
    if (shell_.on_window_thread()) {
      show();
    } else {
      shell_.post(std::move(show));
    }
  }

 private:
  // A missing list and an empty one both become "no file".
  static std::optional<std::filesystem::path> first(Paths paths) {
    if (!paths || paths->empty()) return std::nullopt;
    return std::move(paths->front());
  }

  Paths wait_for(Kind kind, const std::vector<FileFilter>& filters, const std::string& suggested_name) {
    if (shell_.on_window_thread()) {
      // Waiting here would stop the very loop that shows the dialog.
      VL_ERROR(kGtkFileDialogLogTarget, "A blocking file dialog was asked for on the window thread; answering as cancelled");
      return std::nullopt;
    }
    if (shell_.loop_ended()) {
      VL_WARN(kGtkFileDialogLogTarget, "The window loop has ended: no file dialog can be shown; answering as cancelled");
      return std::nullopt;
    }
    // Shared between the waiter and the chooser's callback: the waiter may give up when the loop
    // ends, and the callback must still have a live promise to hold.
    auto answer = std::make_shared<std::promise<Paths>>();
    auto future = answer->get_future();
    shell_.post([this, kind, filters, suggested_name, answer] {
      show_chooser({&shell_, kind, filters, suggested_name, std::nullopt},
                   [answer](Paths paths) { answer->set_value(std::move(paths)); });
    });
    // The user may take as long as they like; only the end of the window loop (which
    // takes the dialog with it) stops the wait.
    while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      // An ended loop does not fulfil the promise, so the wait is cut into slices of 100 ms to
      // notice it.
      if (shell_.loop_ended()) return std::nullopt;
    }
    return future.get();
  }

  GtkShell& shell_;
};

}  // namespace

// GTK's patterns distinguish case, so each ASCII letter becomes a class of its two forms and other
// plain characters are copied: "mp3" gives "*.[mM][pP]3". A wildcard in the extension is bracketed
// to lose its special meaning, so '*' becomes "[*]".
std::string extension_glob(std::string_view extension) {
  std::string glob = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      glob += '[';
      glob += g_ascii_tolower(c);
      glob += g_ascii_toupper(c);
      glob += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      glob += '[';
      glob += c;
      glob += ']';
    } else {
      glob += c;
    }
  }
  return glob;
}

std::shared_ptr<FileDialog> gtk_file_dialog(GtkShell& shell) { return std::make_shared<GtkFileDialog>(shell); }

void show_not_utf8_notice(GtkWindow* parent, const std::vector<std::filesystem::path>& refused,
                          std::function<void()> closed) {
  std::string names;
  for (const auto& path : refused) {
    if (!names.empty()) names += '\n';
    names += shown_path(path);
  }
  // The box is modal only when there is a parent for it to block.
  GtkWidget* notice = gtk_message_dialog_new(parent, parent ? GTK_DIALOG_MODAL : GtkDialogFlags(0), GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_OK, "%s", kNotUtf8FileNameMessage);
  // The names go through "%s" because a file name may contain a percent sign, which would
  // otherwise be read as a format.
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(notice), "%s", names.c_str());
  // The signal connection owns this copy; the function given with the handler deletes it when the
  // connection goes away.
  auto* after = new std::function<void()>(std::move(closed));
  g_signal_connect_data(
      notice, "response", G_CALLBACK(+[](GtkDialog* dialog, gint, gpointer data) {
        auto* then = static_cast<std::function<void()>*>(data);
        // The callback is moved out before the box is destroyed, so it no longer depends on data
        // owned by the handler, and the box is gone before a new chooser opens.
        std::function<void()> run = std::move(*then);
        gtk_widget_destroy(GTK_WIDGET(dialog));  // frees `then` with the handler
        if (run) run();
      }),
      after, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
  gtk_widget_show(notice);
}

}  // namespace velmora::platform::gtk

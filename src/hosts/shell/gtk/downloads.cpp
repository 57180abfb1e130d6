// Files the pages offer for download (an export written by a page): the user chooses
// where each goes through `RunOptions::choose_download_destination` (by default GTK's
// save dialog), which answers later without holding up the window loop; a cancelled
// choice drops the download and writes nothing.
#include <filesystem>

#include "core/log.h"
#include "hosts/shell/gtk/gtk_file_dialog.h"
#include "hosts/shell/gtk/shell_impl.h"

namespace velmora::platform::gtk {
namespace {

constexpr const char* kDownloadsTarget = "app_lib::shell::downloads";

// The destination is answered later: WebKit waits for it (or for the cancel) while the
// download holds the reference taken here.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  auto& choose = impl->options.choose_download_destination;
  g_object_ref(download);
  choose(suggested_name ? suggested_name : "", [download](std::optional<std::filesystem::path> chosen) {
    if (chosen) {
      // The dialog has already asked whether to replace an existing file.
      webkit_download_set_allow_overwrite(download, TRUE);
      webkit_download_set_destination(download, chosen->c_str());
    } else {
      VL_INFO(kDownloadsTarget, "Download cancelled: no destination chosen");
      webkit_download_cancel(download);
    }
    g_object_unref(download);
  });
  return TRUE;
}

void on_finished(WebKitDownload* download, gpointer) {
  if (g_object_get_data(G_OBJECT(download), "velmora-failed")) return;  // "finished" follows "failed" too
  const gchar* destination = webkit_download_get_destination(download);
  VL_INFO(kDownloadsTarget, "Download saved to {}", destination ? destination : "");
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  g_object_set_data(G_OBJECT(download), "velmora-failed", GINT_TO_POINTER(1));
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    VL_INFO(kDownloadsTarget, "Download stopped, nothing written");
  } else {
    VL_ERROR(kDownloadsTarget, "Download failed: {}", error ? error->message : "unknown error");
  }
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), data);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), data);
}

}  // namespace

void GtkShell::Impl::accept_downloads() {
  if (!options.choose_download_destination) {
    options.choose_download_destination = [dialog = gtk_file_dialog(*self)](const std::string& suggested_name,
                                                                            auto done) {
      dialog->save_file_async({}, suggested_name, std::move(done));
    };
  }
  g_signal_connect(web_context, "download-started", G_CALLBACK(on_download_started), this);
}

}  // namespace velmora::platform::gtk

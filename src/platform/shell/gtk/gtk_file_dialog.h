// The file dialogs of the desktop program, supplied by its shell: GTK's file chooser (the
// desktop's own chooser where GTK hands it over to a portal), for local files only, over
// the "main" window.
#pragma once

#include <memory>

#include "platform/dialogs/file_dialog.h"
#include "platform/shell/gtk/gtk_shell.h"

namespace velmora::platform::gtk {

// Dialogs shown by `shell` on its window thread. The blocking calls wait on the calling
// thread (never the window thread: called there, they log an error and answer
// "cancelled"); `save_file_async` is for the window thread itself. `shell` must outlive
// the dialog.
std::shared_ptr<FileDialog> gtk_file_dialog(GtkShell& shell);

// The glob that admits `extension` (without the dot) in any letter case: "wav" gives
// "*.[wW][aA][vV]".
std::string extension_glob(std::string_view extension);

}  // namespace velmora::platform::gtk

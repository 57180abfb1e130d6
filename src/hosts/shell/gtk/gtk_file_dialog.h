// The file dialogs of the desktop program, supplied by its shell: GTK's file chooser (the
// desktop's own chooser where GTK hands it over to a portal), for local files only, over
// the "main" window. A choice whose path is not valid UTF-8 is refused with a message box
// naming the file, and the chooser comes back in that file's folder.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "hosts/shell/gtk/gtk_shell.h"
#include "platform/dialogs/file_dialog.h"

namespace velmora::platform::gtk {

// Dialogs shown by `shell` on its window thread. The blocking calls wait on the calling
// thread (never the window thread: called there, they log an error and answer
// "cancelled"); `save_file_async` is for the window thread itself. `shell` must outlive
// the dialog.
std::shared_ptr<FileDialog> gtk_file_dialog(GtkShell& shell);

// Tells the user in a message box over `parent` (null: a box of its own) that the files
// `refused` cannot be taken because their paths are not valid UTF-8
// (kNotUtf8FileNameMessage), naming each as far as it can be shown. Returns at once;
// `closed` (may be empty) runs on the window thread once the user has closed the box.
// Window thread only.
void show_not_utf8_notice(GtkWindow* parent, const std::vector<std::filesystem::path>& refused,
                          std::function<void()> closed);

// The glob that admits `extension` (without the dot) in any letter case: "wav" gives
// "*.[wW][aA][vV]".
std::string extension_glob(std::string_view extension);

}  // namespace velmora::platform::gtk

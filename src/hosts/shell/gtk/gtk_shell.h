// The desktop shell on GTK 3 and WebKitGTK: single instance, windows with web views, the
// `velmora://localhost` page scheme, the page bridge, the navigation policy, the pages'
// downloads and the window loop. The only part of the program that touches the toolkit;
// the test host links none of it.
//
// Order of use, all on the process's first thread:
//   GtkShell shell(id, single_instance);
//   if (shell.hand_over_to_running_copy(argc, argv)) exit 0;   // before any state
//   shell.init_toolkit() (no display: fails), shell.event_transport(...), build state,
//   shell.run(options)                                          // the loop, until exit
//
// The page bridge: a script that runs before any page script, in the top frame of the
// program's own pages only, defines the frozen object `window.__VELMORA_IPC__`:
//   label              the window's label
//   os                 "linux"
//   invoke(cmd, args)  a promise of the answer: a JSON value, or a Uint8Array for a
//                      bytes answer; an error answer rejects it with its text
//   onEvent(cb)        cb(name, payload) for every event addressed to this window, in
//                      order, the payload already parsed (events that arrive before the
//                      first callback are kept for it)
// The invocation key lives only inside that script's closure; a call without it is
// refused "Invalid invocation key" and nothing runs.
#pragma once

#include <expected>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/request.h"
#include "core/events.h"
#include "core/json.h"
#include "hosts/shell/asset_source.h"
#include "platform/windows/window_config.h"
#include "platform/windows/window_layer.h"

// The toolkit's window type, without the toolkit's headers.
typedef struct _GtkWindow GtkWindow;

namespace velmora::platform::gtk {

inline constexpr const char* kInvalidInvocationKeyMessage = "Invalid invocation key";

struct RunOptions {
  std::string invocation_key;
  AssetSource assets;                   // null: `placeholder_assets()`
  std::filesystem::path web_data_dir;   // the pages' storage; empty: kept in memory only
  bool developer_tools = false;
  std::vector<std::uint8_t> icon_rgba;  // square RGBA image for every window; empty: none
  // Every page call whose key is right, with the window's label and address filled in;
  // on the window thread, which is the command entry's dispatch thread.
  std::function<void(commands::CommandRequest)> on_command;
  // Where a file that a page offers for download goes (a link with the download
  // attribute): asks the user, proposing `suggested_name`, without blocking the window
  // thread, then calls `done` on the window thread with the chosen path (an existing
  // file there is replaced) or with nothing, which drops the download and writes
  // nothing. Empty: the shell's own save dialog (GTK's chooser over "main").
  std::function<void(const std::string& suggested_name,
                     std::function<void(std::optional<std::filesystem::path>)> done)>
      choose_download_destination;
  // Runs once on the window thread when the loop has started, before any window exists.
  std::function<void()> setup;
  // The windows made at start (those with `create_at_start`).
  std::vector<platform::WindowConfig> windows;
  // Keep the loop running when no window is left (test harnesses); the program ends
  // with its last window.
  bool keep_running_without_windows = false;
  // A second copy of the program started: its arguments and working folder. On the
  // window thread.
  std::function<void(std::vector<std::string> arguments, std::string working_dir)> on_second_instance;
};

class GtkShell final : public WindowLayer {
 public:
  // `application_id`: the single-instance name ("com.velmora.app"). Without
  // `single_instance` every copy runs alone.
  GtkShell(std::string application_id, bool single_instance);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Registers the application name on the session bus. When another copy holds it, hands
  // it `argv` (without the program name) and the working folder and answers true: this
  // copy should end with exit status 0. No session bus: false (this copy runs alone).
  bool hand_over_to_running_copy(int argc, char** argv);

  // Starts GTK (X11 preferred, Wayland where no X server exists). Fails with a short
  // text when no display can be opened.
  std::expected<void, std::string> init_toolkit();

  // The event transport to the windows: an event reaches a window when
  // `may_receive(label)` holds (its listen grant), in the order emitted.
  std::shared_ptr<core::EventSink> event_transport(std::function<bool(std::string_view label)> may_receive);

  // Runs the window loop until the last window closes or an exit is requested. Returns 0.
  int run(RunOptions options);

  // SIGTERM and SIGINT end the window loop: `on_signal(number)` runs on the window
  // thread, then the exit is requested. (The toolkit's own threads may leave these
  // signals unblocked, so a signal-waiting thread alone cannot catch every one.)
  void exit_on_termination_signals(std::function<void(int)> on_signal);

  // Runs `work` on the window thread later (never at once, even from that thread).
  void post(std::function<void()> work);
  // True on the thread that runs the window loop.
  bool on_window_thread() const;
  // True once the window loop has ended (or is ending): work posted from now on may
  // never run, so requests from other threads answer an error instead of waiting.
  bool loop_ended() const;

  // Runs `script` in the window's page and hands its result (as JSON) to `done` on the
  // window thread; a script error or a missing window gives the error text.
  void evaluate(std::string_view label, std::string script,
                std::function<void(std::expected<core::Json, std::string>)> done);
  // The window's visible web view as PNG bytes, to `done` on the window thread.
  void snapshot(std::string_view label, std::function<void(std::expected<std::string, std::string>)> done);
  // The window's frame: x, y, width, height (logical pixels), and whether maximised.
  struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool maximized = false;
    bool visible = false;
  };
  std::expected<Geometry, std::string> geometry(std::string_view label);
  // What the toolkit says of a window (for tests of the floating windows): GDK's window
  // state and the GTK window's own settings, read on the window thread.
  struct Traits {
    bool keep_above = false;    // GDK_WINDOW_STATE_ABOVE
    bool sticky = false;        // GDK_WINDOW_STATE_STICKY
    bool decorated = true;
    bool resizable = true;
    bool skip_taskbar = false;
    bool focus_on_map = true;
    bool rgba_visual = false;   // the window's visual carries alpha
    bool app_paintable = false;
    bool visible = false;
    bool view_has_focus = false;
    int x = 0, y = 0;           // gtk_window_get_position
    // The window as the X server has it: its place on the screen and its size (0 while
    // it has no surface).
    int screen_x = 0, screen_y = 0, width = 0, height = 0;
  };
  std::expected<Traits, std::string> traits(std::string_view label);
  // The work area of the monitor the window is on (x, y, width, height).
  std::expected<Geometry, std::string> work_area(std::string_view label);
  // The window's pixels as they are on the screen (3 bytes a pixel, rows from the top).
  struct Image {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
  };
  std::expected<Image, std::string> screen_image(std::string_view label);
  // Destroys the window at once (no close request).
  std::expected<void, std::string> destroy(std::string_view label);
  // Asks the window manager to resize the window (for tests of the size limits).
  std::expected<void, std::string> resize(std::string_view label, int width, int height);
  std::vector<std::string> labels();
  // The toolkit's window labelled `label` (null when there is none), for dialogs that
  // need a parent. Window thread only.
  GtkWindow* toolkit_window(std::string_view label);

  // WindowLayer
  std::expected<void, std::string> start_dragging(std::string_view label) override;
  std::expected<void, std::string> toggle_maximize(std::string_view label) override;
  bool exists(std::string_view label) override;
  std::expected<void, std::string> show(std::string_view label) override;
  std::expected<void, std::string> hide(std::string_view label) override;
  std::expected<void, std::string> unminimize(std::string_view label) override;
  std::expected<void, std::string> focus(std::string_view label) override;
  std::expected<void, std::string> run_script(std::string_view label, std::string_view script) override;
  std::expected<void, std::string> create(const platform::WindowConfig& config) override;
  // Sticks the window to every workspace (the window manager's "sticky" state).
  std::expected<void, std::string> set_visible_on_all_workspaces(std::string_view label, bool all) override;
  std::expected<void, std::string> set_background_color(std::string_view label,
                                                        std::optional<platform::Rgba> colour) override;
  std::expected<void, std::string> set_webview_background_color(std::string_view label,
                                                                std::optional<platform::Rgba> colour) override;
  // GDK's monitor geometry times its (integer) scale factor.
  std::expected<std::optional<Monitor>, std::string> current_monitor(std::string_view label) override;
  std::expected<std::optional<Monitor>, std::string> primary_monitor() override;
  // Divides by the window's scale factor: GTK places windows in logical pixels.
  std::expected<void, std::string> set_position(std::string_view label, PhysicalPosition position) override;
  void set_close_handler(std::function<bool(std::string_view label)> handler) override;
  void set_exit_handler(std::function<void()> handler) override;
  void request_exit() override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::platform::gtk

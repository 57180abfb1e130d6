/*
 * Runs the GTK application and lets other threads drive its windows. `run` prepares the web
 * context and stays in the main loop, where the first command line creates the windows and those
 * of later copies are passed to a callback. Calls such as `show` or `resize` go through
 * `on_window_thread_sync`, which posts the work to the loop and waits for its result, or runs it
 * directly on the window thread. The window table therefore needs no lock. `quit` sets the shared
 * `loop_ended` flag, which releases waiting callers with a fallback answer.
 */
#include "hosts/shell/gtk/gtk_shell.h"

#include <glib-unix.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>

#include "core/log.h"
#include "hosts/shell/gtk/shell_impl.h"

namespace velmora::platform::gtk {
namespace {

using Work = std::function<void()>;

// Runs the work once: removing the source makes GLib call `drop_posted`, which frees it.
gboolean run_posted(gpointer data) {
  (*static_cast<Work*>(data))();
  return G_SOURCE_REMOVE;
}

// GLib calls this whenever the source is destroyed, so work that did not get its turn is freed as
// well.
void drop_posted(gpointer data) { delete static_cast<Work*>(data); }

// Runs `fn` on the window thread and waits for its answer; at once when already there.
// A loop that has ended (or ends while the caller waits) gives `fallback` at once; a
// loop that stops answering gives it after a while: never a hang.
template <class T>
T on_window_thread_sync(GtkShell& shell, std::function<T()> fn, T fallback) {
  if (shell.on_window_thread()) return fn();
  if (shell.loop_ended()) return fallback;
  // Shared because the caller may give up while the work is still queued; the work then fulfils a
  // promise nobody reads instead of a dead one.
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  shell.post([promise, fn = std::move(fn)] { promise->set_value(fn()); });
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    // Giving up does not withdraw the posted work. After the 30 seconds it may still run, so a
    // fallback answer does not prove that nothing happened.
    if (shell.loop_ended() || std::chrono::steady_clock::now() >= give_up) return fallback;
  }
  return future.get();
}

std::expected<void, std::string> not_running() { return std::unexpected(std::string("the window loop is not running")); }

// Receives this process's own start as well as the command lines handed over by later copies; the
// "is remote" test tells them apart.
int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  if (!g_application_command_line_get_is_remote(command_line)) {
    // Setup and window creation happen once, even if another local command line arrives.
    if (impl->started) return 0;
    impl->started = true;
    if (impl->options.setup) impl->options.setup();
    for (const auto& config : impl->options.windows) {
      // Windows not wanted at the start are skipped here; `create` can make them later. A window
      // that fails is logged and the rest are still tried.
      if (!config.create_at_start) continue;
      if (auto made = impl->create_window(config); !made) {
        VL_ERROR("app_lib::shell", "Failed to create window '{}': {}", config.label, made.error());
      }
    }
    // `run` holds the application open, so without any window it would go on with nothing to
    // close; it quits unless the options ask for that.
    if (impl->windows.empty() && !impl->options.keep_running_without_windows) impl->quit();
    return 0;
  }
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> arguments;
  // Starts at 1 to leave out the program name: "velmora a.wav" passes on just "a.wav".
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  if (impl->options.on_second_instance) impl->options.on_second_instance(std::move(arguments), cwd ? cwd : "");
  return 0;
}

}  // namespace

std::string no_window(std::string_view label) { return "no window labelled " + std::string(label); }

// Null for an unknown label. The window stays owned by the table, which is used without a lock, so
// call this on the window thread.
WebWindow* GtkShell::Impl::find(std::string_view label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

void GtkShell::Impl::quit() {
  // Set before the exit handler runs, so that a thread waiting for the window thread is released
  // even if the handler in turn waits for that thread.
  loop_ended.store(true);
  // Guards the handler against a second run when exit is requested again, for instance by two
  // signals in a row.
  if (!exiting) {
    exiting = true;
    if (exit_handler) exit_handler();
  }
  g_application_quit(application);
}

GtkShell::GtkShell(std::string application_id, bool single_instance) : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->application_id = std::move(application_id);
  impl_->single_instance = single_instance;
  // The first flag sends each start through `on_command_line`. Without single-instance mode the
  // second one keeps GApplication from looking for a running copy.
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                              (single_instance ? 0 : G_APPLICATION_NON_UNIQUE));
  impl_->application = g_application_new(impl_->application_id.c_str(), flags);
  g_signal_connect(impl_->application, "command-line", G_CALLBACK(on_command_line), impl_.get());
}

GtkShell::~GtkShell() {
  // Windows and the toolkit live as long as the process; only the application object
  // is ours to drop.
  if (impl_->application) g_object_unref(impl_->application);
}

bool GtkShell::hand_over_to_running_copy(int argc, char** argv) {
  if (!impl_->single_instance) return false;
  GError* error = nullptr;
  // Registering settles whether this process is the first with its application id or a remote of a
  // running one. If it fails, the program goes on as if it were alone.
  if (!g_application_register(impl_->application, nullptr, &error)) {
    g_clear_error(&error);
    return false;
  }
  if (!g_application_get_is_remote(impl_->application)) return false;
  // In a remote process this sends the arguments to the running copy, where they reach the second
  // half of `on_command_line`. True tells the caller that the start has been handed over.
  g_application_run(impl_->application, argc, argv);
  return true;
}

std::expected<void, std::string> GtkShell::init_toolkit() {
  // Must come before GTK is initialised. The order is a preference: X11 is tried first, then
  // Wayland.
  gdk_set_allowed_backends("x11,wayland");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return std::unexpected(std::string("cannot open display: ") + (display ? display : ""));
  }
  // Recorded already here so that calls made between this and `run` on the same thread run
  // directly instead of waiting for a loop that has not started.
  impl_->window_thread = std::this_thread::get_id();
  // Light windows only: the pages choose their own theme.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
  return {};
}

int GtkShell::run(RunOptions options) {
  impl_->options = std::move(options);
  if (!impl_->options.assets) impl_->options.assets = placeholder_assets();
  // The thread that calls `run` is the window thread, whichever thread was recorded before.
  impl_->window_thread = std::this_thread::get_id();
  WebKitWebsiteDataManager* data_manager = nullptr;
  // With a directory, the cache goes into its "cache" folder; with none, the web data is ephemeral
  // and is not kept on disk.
  if (!impl_->options.web_data_dir.empty()) {
    auto base = impl_->options.web_data_dir.string();
    auto cache = (impl_->options.web_data_dir / "cache").string();
    data_manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                            base.c_str(), "base-cache-directory", cache.c_str(),
                                                            nullptr));
  } else {
    data_manager = webkit_website_data_manager_new_ephemeral();
  }
  impl_->web_context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager, nullptr));
  // The web context holds its own reference to the manager.
  g_object_unref(data_manager);
  // Pages and downloads are connected before the loop starts, because the windows are created
  // inside it.
  impl_->serve_pages();
  impl_->accept_downloads();
  // Without this hold GApplication would end once the command line is handled, since a plain
  // GApplication does not count GTK windows. `quit` ends the loop in spite of it.
  g_application_hold(impl_->application);
  // Only a fixed program name is passed, so the process's real arguments do not reach the local
  // branch of `on_command_line`. The array is writable because the call takes a non-const argv.
  char program[] = "velmora";
  char* arguments[] = {program, nullptr};
  int status = g_application_run(impl_->application, 1, arguments);
  // Covers a loop that ended by some way other than `quit`, so that waiting threads are still
  // released.
  impl_->loop_ended.store(true);
  return status;
}

namespace {

struct SignalExit {
  GtkShell* shell;
  int number;
  std::function<void(int)> on_signal;
};

// GLib calls this from the main loop, not inside the raw signal handler, so the callback may do
// ordinary work such as logging. The source stays installed, and a repeated signal is taken here
// too.
gboolean on_termination_signal(gpointer data) {
  auto* exit = static_cast<SignalExit*>(data);
  if (exit->on_signal) exit->on_signal(exit->number);
  exit->shell->request_exit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

void GtkShell::exit_on_termination_signals(std::function<void(int)> on_signal) {
  for (int number : {SIGTERM, SIGINT}) {
    // Each signal gets its own record with a copy of the callback, freed together with its source.
    g_unix_signal_add_full(G_PRIORITY_HIGH, number, on_termination_signal, new SignalExit{this, number, on_signal},
                           [](gpointer data) { delete static_cast<SignalExit*>(data); });
  }
}

// May be called from any thread and does not wait. The default priority, instead of the lower idle
// one, keeps redrawing from holding the work back; even on the window thread it runs in a later
// turn of the loop.
void GtkShell::post(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Work(std::move(work)), drop_posted);
}

bool GtkShell::on_window_thread() const { return std::this_thread::get_id() == impl_->window_thread; }

bool GtkShell::loop_ended() const { return impl_->loop_ended.load(); }

// An empty list can also mean that the loop has ended or did not answer in time.
std::vector<std::string> GtkShell::labels() {
  return on_window_thread_sync<std::vector<std::string>>(
      *this,
      [this] {
        std::vector<std::string> out;
        for (const auto& [label, _] : impl_->windows) out.push_back(label);
        return out;
      },
      {});
}

// Does not switch threads: call it on the window thread. Null when there is no such window.
GtkWindow* GtkShell::toolkit_window(std::string_view label) {
  auto* window = impl_->find(label);
  return window ? GTK_WINDOW(window->window) : nullptr;
}

bool GtkShell::exists(std::string_view label) {
  std::string name(label);
  return on_window_thread_sync<bool>(*this, [this, name] { return impl_->find(name) != nullptr; }, false);
}

namespace {

// Runs `action` on the window labelled `label`, on the window thread.
std::expected<void, std::string> with_window(GtkShell& shell, GtkShell::Impl& impl, std::string_view label,
                                             std::function<std::expected<void, std::string>(WebWindow&)> action) {
  // Copied because the work can outlive this call when the wait is given up, and the view might
  // then point to freed text. The other calls here that take a label copy it for the same reason.
  std::string name(label);
  return on_window_thread_sync<std::expected<void, std::string>>(
      shell,
      [&impl, name, action = std::move(action)]() -> std::expected<void, std::string> {
        auto* window = impl.find(name);
        if (!window) return std::unexpected(no_window(name));
        return action(*window);
      },
      not_running());
}

}  // namespace

std::expected<void, std::string> GtkShell::start_dragging(std::string_view label) {
  return with_window(*this, *impl_, label, [](WebWindow& w) -> std::expected<void, std::string> {
    if (!w.last_press) return std::unexpected(std::string("no button press to drag with"));
    // The window manager takes over the move from the mouse press, so it needs that press's
    // button, screen position and time.
    auto& press = w.last_press->button;
    gtk_window_begin_move_drag(GTK_WINDOW(w.window), static_cast<gint>(press.button), static_cast<gint>(press.x_root),
                               static_cast<gint>(press.y_root), press.time);
    return {};
  });
}

std::expected<void, std::string> GtkShell::toggle_maximize(std::string_view label) {
  return with_window(*this, *impl_, label, [](WebWindow& w) -> std::expected<void, std::string> {
    if (gtk_window_is_maximized(GTK_WINDOW(w.window))) {
      gtk_window_unmaximize(GTK_WINDOW(w.window));
    } else {
      gtk_window_maximize(GTK_WINDOW(w.window));
    }
    return {};
  });
}

std::expected<void, std::string> GtkShell::show(std::string_view label) {
  return with_window(*this, *impl_, label, [](WebWindow& w) -> std::expected<void, std::string> {
    gtk_widget_show_all(w.window);
    return {};
  });
}

std::expected<void, std::string> GtkShell::hide(std::string_view label) {
  return with_window(*this, *impl_, label, [](WebWindow& w) -> std::expected<void, std::string> {
    gtk_widget_hide(w.window);
    return {};
  });
}

std::expected<void, std::string> GtkShell::unminimize(std::string_view label) {
  return with_window(*this, *impl_, label, [](WebWindow& w) -> std::expected<void, std::string> {
    gtk_window_deiconify(GTK_WINDOW(w.window));
    return {};
  });
}

std::expected<void, std::string> GtkShell::focus(std::string_view label) {
  return with_window(*this, *impl_, label, [](WebWindow& w) -> std::expected<void, std::string> {
    gtk_window_present(GTK_WINDOW(w.window));
    // Presenting raises the window; the focus then goes to the web view so that key presses reach
    // the page.
    gtk_widget_grab_focus(GTK_WIDGET(w.view));
    return {};
  });
}

std::expected<void, std::string> GtkShell::run_script(std::string_view label, std::string_view script) {
  std::string text(script);
  return with_window(*this, *impl_, label, [text](WebWindow& w) -> std::expected<void, std::string> {
    // The length is given, so the text need not end at its first zero byte. With no callback,
    // success means that the script was handed to the view, not that it ran without an error.
    webkit_web_view_evaluate_javascript(w.view, text.c_str(), static_cast<gssize>(text.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
  });
}

std::expected<void, std::string> GtkShell::create(const platform::WindowConfig& config) {
  return on_window_thread_sync<std::expected<void, std::string>>(
      *this, [this, config] { return impl_->create_window(config); }, not_running());
}

std::expected<void, std::string> GtkShell::resize(std::string_view label, int width, int height) {
  return with_window(*this, *impl_, label, [width, height](WebWindow& w) -> std::expected<void, std::string> {
    gtk_window_resize(GTK_WINDOW(w.window), width, height);
    return {};
  });
}

std::expected<GtkShell::Geometry, std::string> GtkShell::geometry(std::string_view label) {
  std::string name(label);
  using Result = std::expected<Geometry, std::string>;
  return on_window_thread_sync<Result>(
      *this,
      [this, name]() -> Result {
        auto* w = impl_->find(name);
        if (!w) return std::unexpected(no_window(name));
        // Position and size are in GTK's logical units, whereas `Monitor` values are scaled to
        // physical pixels.
        Geometry g;
        gtk_window_get_position(GTK_WINDOW(w->window), &g.x, &g.y);
        gtk_window_get_size(GTK_WINDOW(w->window), &g.width, &g.height);
        g.maximized = gtk_window_is_maximized(GTK_WINDOW(w->window));
        g.visible = gtk_widget_get_visible(w->window);
        return g;
      },
      std::unexpected(std::string("the window loop is not running")));
}

std::expected<GtkShell::Geometry, std::string> GtkShell::work_area(std::string_view label) {
  std::string name(label);
  using Result = std::expected<Geometry, std::string>;
  return on_window_thread_sync<Result>(
      *this,
      [this, name]() -> Result {
        auto* w = impl_->find(name);
        if (!w) return std::unexpected(no_window(name));
        GdkWindow* surface = gtk_widget_get_window(w->window);
        GdkDisplay* display = gtk_widget_get_display(w->window);
        // A window that has not been realised has no surface yet, so the primary monitor stands in
        // for it.
        GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_window(display, surface)
                                      : gdk_display_get_primary_monitor(display);
        // There may be no primary monitor, as on Wayland; the first one is then taken.
        if (!monitor) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return std::unexpected(std::string("no monitor"));
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        // Only position and size are filled in; the maximized and visible fields keep their
        // defaults.
        Geometry g;
        g.x = area.x;
        g.y = area.y;
        g.width = area.width;
        g.height = area.height;
        return g;
      },
      std::unexpected(std::string("the window loop is not running")));
}

std::expected<void, std::string> GtkShell::set_visible_on_all_workspaces(std::string_view label, bool all) {
  return with_window(*this, *impl_, label, [all](WebWindow& w) -> std::expected<void, std::string> {
    if (all) {
      gtk_window_stick(GTK_WINDOW(w.window));
    } else {
      gtk_window_unstick(GTK_WINDOW(w.window));
    }
    return {};
  });
}

std::expected<void, std::string> GtkShell::set_background_color(std::string_view label,
                                                                std::optional<platform::Rgba> colour) {
  return with_window(*this, *impl_, label, [colour](WebWindow& w) -> std::expected<void, std::string> {
    set_window_background(w, colour);
    return {};
  });
}

std::expected<void, std::string> GtkShell::set_webview_background_color(std::string_view label,
                                                                        std::optional<platform::Rgba> colour) {
  return with_window(*this, *impl_, label, [colour](WebWindow& w) -> std::expected<void, std::string> {
    set_view_background(w.view, colour);
    return {};
  });
}

namespace {

// GDK reports logical units, so each value is multiplied by the whole-number scale: a 1920x1080
// area at x 1920 with scale 2 becomes 3840x2160 at x 3840. A null monitor gives an empty result.
std::optional<Monitor> physical_monitor(GdkMonitor* monitor) {
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  int scale = gdk_monitor_get_scale_factor(monitor);
  Monitor out;
  out.scale_factor = scale;
  out.x = area.x * scale;
  out.y = area.y * scale;
  out.width = area.width * scale;
  out.height = area.height * scale;
  return out;
}

}  // namespace

std::expected<std::optional<Monitor>, std::string> GtkShell::current_monitor(std::string_view label) {
  std::string name(label);
  using Result = std::expected<std::optional<Monitor>, std::string>;
  return on_window_thread_sync<Result>(
      *this,
      [this, name]() -> Result {
        auto* w = impl_->find(name);
        if (!w) return std::unexpected(no_window(name));
        GdkWindow* surface = gtk_widget_get_window(w->window);
        // A window not yet realised is on no monitor: that is a success with an empty value, while
        // an unknown label is an error.
        if (!surface) return std::optional<Monitor>();
        return physical_monitor(gdk_display_get_monitor_at_window(gtk_widget_get_display(w->window), surface));
      },
      std::unexpected(std::string("the window loop is not running")));
}

std::expected<std::optional<Monitor>, std::string> GtkShell::primary_monitor() {
  using Result = std::expected<std::optional<Monitor>, std::string>;
  return on_window_thread_sync<Result>(
      *this,
      []() -> Result {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return std::optional<Monitor>();
        return physical_monitor(gdk_display_get_primary_monitor(display));
      },
      std::unexpected(std::string("the window loop is not running")));
}

std::expected<void, std::string> GtkShell::set_position(std::string_view label, PhysicalPosition position) {
  return with_window(*this, *impl_, label, [position](WebWindow& w) -> std::expected<void, std::string> {
    // Turns physical pixels into GTK's logical ones, with a floor of 1 against dividing by zero.
    // The division drops the remainder: at scale 2, position (301, 200) moves the window to (150,
    // 100).
    int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
    gtk_window_move(GTK_WINDOW(w.window), position.x / scale, position.y / scale);
    return {};
  });
}

void GtkShell::set_close_handler(std::function<bool(std::string_view)> handler) {
  auto shared = std::make_shared<std::function<bool(std::string_view)>>(std::move(handler));
  // The handler is stored on the window thread. The bool carries no meaning: the helper fulfils
  // its promise with the function's return value, so there has to be one.
  on_window_thread_sync<bool>(
      *this,
      [this, shared] {
        impl_->close_handler = *shared;
        return true;
      },
      false);
}

void GtkShell::set_exit_handler(std::function<void()> handler) {
  auto shared = std::make_shared<std::function<void()>>(std::move(handler));
  // Stored on the window thread, where `quit` reads it, so no lock is needed. Once the loop has
  // ended, a call from another thread leaves the old handler in place.
  on_window_thread_sync<bool>(
      *this,
      [this, shared] {
        impl_->exit_handler = *shared;
        return true;
      },
      false);
}

void GtkShell::request_exit() {
  // Posted even from the window thread, so the caller finishes its current work before the exit
  // handler runs.
  post([this] { impl_->quit(); });
}

}  // namespace velmora::platform::gtk

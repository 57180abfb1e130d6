#include "harness.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "core/thread.h"
#include "hosts/shell/navigation_policy.h"

namespace velmora::testing {

ShellHarness* ShellHarness::start(const Options& options, std::string* why) {
  static std::mutex start_mutex;
  static ShellHarness* instance = nullptr;
  static std::string failure;
  std::lock_guard lock(start_mutex);
  if (instance || !failure.empty()) {
    if (why) *why = failure;
    return instance;
  }
  auto* harness = new ShellHarness();  // lives as long as the process, like the toolkit
  harness->key_ = "test-key-0123456789ab";
  auto ready = std::make_shared<std::promise<std::string>>();
  auto started = ready->get_future();
  auto ended = std::make_shared<std::promise<int>>();
  harness->ended_ = ended->get_future().share();
  core::start_thread("gtk-harness", [harness, options, ready, ended](std::stop_token) {
    harness->shell_ = std::make_unique<platform::gtk::GtkShell>("com.velmora.app", options.single_instance);
    if (options.single_instance && harness->shell_->hand_over_to_running_copy(0, nullptr)) {
      ready->set_value("another copy holds the application name");
      return;
    }
    // A test's private bus goes away before the test process does; the process must not
    // end with it (the session bus's default).
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      g_object_unref(bus);
    }
    if (auto toolkit = harness->shell_->init_toolkit(); !toolkit) {
      ready->set_value(toolkit.error());
      return;
    }
    // GTK's list of recently used files is one file in the user's home, and every file a
    // test picked in a chooser went into it, from every test process at once.
    g_object_set(gtk_settings_get_default(), "gtk-recent-files-enabled", FALSE, nullptr);
    auto may_receive = options.may_receive_events ? options.may_receive_events : [](std::string_view) { return true; };
    harness->events_ = harness->shell_->event_transport(may_receive);
    platform::gtk::RunOptions run;
    run.invocation_key = harness->key_;
    run.keep_running_without_windows = !options.end_with_last_window;
    run.web_data_dir = options.web_data_dir;
    run.windows = options.windows;
    run.assets = [harness](const std::string& path) {
      platform::AssetSource assets;
      {
        std::lock_guard lock(harness->mutex_);
        assets = harness->assets_;
      }
      return assets ? assets(path) : platform::placeholder_assets()(path);
    };
    run.on_command = [harness](commands::CommandRequest request) {
      std::function<void(commands::CommandRequest)> handler;
      {
        std::lock_guard lock(harness->mutex_);
        handler = harness->handler_;
      }
      if (handler) {
        handler(std::move(request));
      } else {
        request.reply.reject("no handler");
      }
    };
    run.setup = [ready] { ready->set_value(""); };
    run.on_second_instance = [harness](std::vector<std::string> arguments, std::string) {
      {
        std::lock_guard lock(harness->mutex_);
        harness->second_launches_.push_back(arguments.empty() ? "" : arguments.front());
      }
      (void)harness->shell_->unminimize("main");
      (void)harness->shell_->show("main");
      (void)harness->shell_->focus("main");
    };
    ended->set_value(harness->shell_->run(std::move(run)));
  }).detach();
  failure = started.get();
  if (failure.empty()) {
    instance = harness;
    // The process's exit takes the X library's global lock away (its destructor runs
    // after these handlers); a window thread still finishing the last windows' work
    // (a drag's end, say) would then crash the process after its test passed.
    std::atexit([] { instance->park_window_thread(); });
  }
  if (why) *why = failure;
  return instance;
}

void ShellHarness::park_window_thread() {
  if (shell_->loop_ended()) return;
  auto parked = std::make_shared<std::promise<void>>();
  auto entered = parked->get_future();
  // Holds the window thread until the process is gone; nothing runs the loop meanwhile.
  shell_->post([parked] {
    parked->set_value();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  });
  (void)entered.wait_for(std::chrono::seconds(10));
}

void ShellHarness::set_assets(platform::AssetSource assets) {
  std::lock_guard lock(mutex_);
  assets_ = std::move(assets);
}

void ShellHarness::set_command_handler(std::function<void(commands::CommandRequest)> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<std::string> ShellHarness::second_launches() const {
  std::lock_guard lock(mutex_);
  return second_launches_;
}

std::expected<core::Json, std::string> ShellHarness::eval(std::string_view label, std::string body,
                                                          std::chrono::milliseconds timeout) {
  auto promise = std::make_shared<std::promise<std::expected<core::Json, std::string>>>();
  auto future = promise->get_future();
  std::string name(label);
  // The value crosses as JSON text, so its key order is the page's own.
  std::string script = "const __value = await (async () => {\n" + body +
                       "\n})();\nreturn __value === undefined ? 'null' : JSON.stringify(__value);";
  shell_->post([this, name, script = std::move(script), promise] {
    shell_->evaluate(name, script, [promise](std::expected<core::Json, std::string> result) {
      if (result && result->is_string()) {
        auto parsed = core::Json::parse(result->get<std::string>(), nullptr, false);
        if (!parsed.is_discarded()) result = std::move(parsed);
      }
      promise->set_value(std::move(result));
    });
  });
  if (future.wait_for(timeout) != std::future_status::ready) return std::unexpected(std::string("timed out"));
  return future.get();
}

bool ShellHarness::wait_until(std::string_view label, const std::string& body, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto value = eval(label, body, std::chrono::seconds(5));
    if (value && *value == true) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::expected<void, std::string> ShellHarness::open(const std::string& label, const std::string& page, bool visible) {
  platform::WindowConfig config;
  config.label = label;
  config.page = page;
  config.title = label;
  config.size = {640, 480};
  config.visible = visible;
  if (auto made = shell_->create(config); !made) return made;
  return wait_for_page(label);
}

std::expected<void, std::string> ShellHarness::wait_for_page(const std::string& label) {
  // The first page of a run also waits for WebKit's web process to start, which on a
  // busy machine can take far longer than a page's own load.
  if (!wait_until(label, "return document.readyState === 'complete' && location.protocol === 'velmora:';",
                  std::chrono::seconds(90))) {
    return std::unexpected(std::string("the page did not load"));
  }
  return {};
}

std::expected<void, std::string> ShellHarness::request_close(const std::string& label) {
  auto closed = std::make_shared<std::promise<bool>>();
  auto future = closed->get_future();
  shell_->post([this, label, closed] {
    GtkWindow* window = shell_->toolkit_window(label);
    if (window) gtk_window_close(window);
    closed->set_value(window != nullptr);
  });
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    return std::unexpected(std::string("the window loop is not running"));
  }
  if (!future.get()) return std::unexpected("no window labelled " + label);
  return {};
}

std::optional<int> ShellHarness::wait_for_end(std::chrono::milliseconds timeout) {
  if (ended_.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return ended_.get();
}

void ShellHarness::close_all() {
  for (const auto& label : shell_->labels()) (void)shell_->destroy(label);
}

platform::AssetResponse html_page(const std::string& body_html) {
  platform::AssetResponse page;
  page.content_type = "text/html";
  page.headers = {{"Content-Security-Policy", "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'"}};
  page.body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>fixture</title></head><body>" + body_html +
              "</body></html>";
  return page;
}

std::function<bool(std::string_view)> allowed_listeners(std::shared_ptr<const context::AllowedCommandTable> permissions) {
  return [permissions = std::move(permissions)](std::string_view label) {
    return permissions->allows("plugin:event|listen", label);
  };
}

}  // namespace velmora::testing

// What tests and harnesses ask of a window: script results, snapshots, screen pixels.
#include <cairo.h>

#include <future>

#include "hosts/shell/gtk/shell_impl.h"

namespace velmora::platform::gtk {
namespace {

using EvalDone = std::function<void(std::expected<core::Json, std::string>)>;
using SnapshotDone = std::function<void(std::expected<std::string, std::string>)>;

// Finishes the script call that `evaluate` starts. A C callback carries only one pointer, so
// `data` is the heap copy of the caller's callback; the unique_ptr takes it over and frees it on
// both the error path and the success path.
void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<EvalDone> done(static_cast<EvalDone*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    // The text is copied out before `g_clear_error` frees the error that owns it.
    std::string text = error ? error->message : "script failed";
    g_clear_error(&error);
    (*done)(std::unexpected(text));
    return;
  }
  core::Json json;  // null for undefined and values JSON cannot carry
  if (!jsc_value_is_undefined(value)) {
    // This gives null for a value with no JSON form, such as a function, and `json` then stays
    // null. The text is owned here and must go back through `g_free`.
    if (char* text = jsc_value_to_json(value, 0)) {
      // With exceptions turned off, unparsable text comes back as a discarded value. It is turned
      // into a plain null so that `done` gets a normal JSON value.
      json = core::Json::parse(text, nullptr, false);
      if (json.is_discarded()) json = nullptr;
      g_free(text);
    }
  }
  g_object_unref(value);
  (*done)(std::move(json));
}

// Cairo calls this repeatedly as it encodes, each time with the next piece of the PNG; `closure`
// is the string that collects the pieces in order.
cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Ends the request that `snapshot` starts, with the same ownership rule as `on_evaluated`: the
// callback's heap copy is taken over here and freed on either path.
void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SnapshotDone> done(static_cast<SnapshotDone*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!surface) {
    std::string text = error ? error->message : "snapshot failed";
    g_clear_error(&error);
    (*done)(std::unexpected(text));
    return;
  }
  std::string png;
  cairo_surface_write_to_png_stream(surface, append_png, &png);
  cairo_surface_destroy(surface);
  (*done)(std::move(png));
}

}  // namespace

// The label is copied because the view may no longer be valid when the posted work runs. The
// script is the body of an async function, so it needs a `return` to give a result: `return 1 + 1`
// yields 2, while `1 + 1` alone yields undefined and so null.
void GtkShell::evaluate(std::string_view label, std::string script, EvalDone done) {
  std::string name(label);
  post([this, name, script = std::move(script), done = std::move(done)]() mutable {
    auto* window = impl_->find(name);
    if (!window) {
      done(std::unexpected(no_window(name)));
      return;
    }
    // The length is passed explicitly, so the script's text is not measured by its terminator.
    // `on_evaluated` becomes the owner of the new callback object.
    webkit_web_view_call_async_javascript_function(window->view, script.c_str(), static_cast<gssize>(script.size()),
                                                   nullptr, nullptr, nullptr, nullptr, on_evaluated,
                                                   new EvalDone(std::move(done)));
  });
}

// The window is looked up when the posted work runs, not when the call is made, so a window closed
// in between gives the "no window" error.
void GtkShell::snapshot(std::string_view label, SnapshotDone done) {
  std::string name(label);
  post([this, name, done = std::move(done)]() mutable {
    auto* window = impl_->find(name);
    if (!window) {
      done(std::unexpected(no_window(name)));
      return;
    }
    webkit_web_view_get_snapshot(window->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 on_snapshot, new SnapshotDone(std::move(done)));
  });
}

// Blocks the caller until the window thread has copied the pixels, so call it from another thread:
// on the window thread the wait would hold up the very loop that has to run the posted work.
std::expected<GtkShell::Image, std::string> GtkShell::screen_image(std::string_view label) {
  std::string name(label);
  using Result = std::expected<Image, std::string>;
  // Shared because the posted function must be copyable, and because the work may still set the
  // value after the caller has stopped waiting.
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  post([this, name, promise] {
    auto* window = impl_->find(name);
    if (!window) return promise->set_value(std::unexpected(no_window(name)));
    // A window that has not been realised has no GDK surface, and a hidden one has nothing on the
    // screen to read.
    GdkWindow* surface = gtk_widget_get_window(window->window);
    if (!surface || !gtk_widget_get_visible(window->window)) {
      return promise->set_value(std::unexpected(std::string("the window is not on the screen")));
    }
    int width = gdk_window_get_width(surface), height = gdk_window_get_height(surface);
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(surface, 0, 0, width, height);
    if (!pixels) return promise->set_value(std::unexpected(std::string("the screen cannot be read")));
    Image image;
    image.width = gdk_pixbuf_get_width(pixels);
    image.height = gdk_pixbuf_get_height(pixels);
    // Rows can be padded, so a row starts at `y * stride`, not at `y * width * channels`. With 5
    // pixels of 3 channels and a stride of 16, pixel (2, 1) is at 16 + 6 = 22. With a fourth
    // channel, only the first three bytes are copied.
    int channels = gdk_pixbuf_get_n_channels(pixels), stride = gdk_pixbuf_get_rowstride(pixels);
    const guchar* data = gdk_pixbuf_read_pixels(pixels);
    image.rgb.reserve(static_cast<std::size_t>(image.width) * image.height * 3);
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const guchar* p = data + y * stride + x * channels;
        image.rgb.insert(image.rgb.end(), p, p + 3);
      }
    }
    g_object_unref(pixels);
    promise->set_value(std::move(image));
  });
  // Posted work may never run once the loop has ended, so the wait is bounded rather than endless.
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    return std::unexpected(std::string("the window loop is not running"));
  }
  return future.get();
}

// Callable from any thread: on the window thread the work runs directly and the future is ready
// before the wait; elsewhere it is posted and waited for.
std::expected<void, std::string> GtkShell::destroy(std::string_view label) {
  std::string name(label);
  auto promise = std::make_shared<std::promise<std::expected<void, std::string>>>();
  auto future = promise->get_future();
  auto work = [this, name, promise] {
    auto* window = impl_->find(name);
    if (!window) return promise->set_value(std::unexpected(no_window(name)));
    gtk_widget_destroy(window->window);
    promise->set_value({});
  };
  if (on_window_thread()) {
    work();
  } else {
    post(work);
  }
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    return std::unexpected(std::string("the window loop is not running"));
  }
  return future.get();
}

}  // namespace velmora::platform::gtk

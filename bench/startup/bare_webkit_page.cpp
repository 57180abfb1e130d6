// The start-up benchmark's reference: a bare WebKitGTK program with one window that loads
// the program's home page from the embedded table in memory (the same bytes and
// policies, no back end). Prints "page loaded" when the first page has loaded; ends on
// SIGTERM.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "context/app_context.h"
#include "context/asset_server.h"
#include "context/program_assets.h"

namespace {

using namespace velmora;

// The app context is generated on the first request and kept in a function-level static, so later
// requests reuse it and the returned reference stays valid until the program ends.
const context::ContentSecurityPolicy& policy() {
  static const auto app_context = context::generate_app_context(nullptr);
  return app_context.configuration.release_csp;
}

// WebKit calls this for each address under the registered scheme, the page as well as what it
// loads from there. The request's path is put behind the app's own address prefix to look the
// asset up, and the answer is finished before the function returns.
void on_request(WebKitURISchemeRequest* request, gpointer) {
  std::string origin = context::app_address_prefix();
  auto served = context::serve_embedded_asset(context::program_embedded_assets(), policy(),
                                              origin + webkit_uri_scheme_request_get_path(request), origin);
  // g_bytes_new copies the body, so the stream may still be read after `served` has gone out of
  // scope.
  GBytes* bytes = g_bytes_new(served.body.data(), served.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference to the bytes; this drops only the local one. The stream is
  // released the same way once the response holds it.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(served.body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(served.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, served.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : served.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // The response takes ownership of `headers`, so they must not be freed here, unlike the response
  // itself, which is unreferenced below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  // The signal fires for several stages of a load and again for later loads; the flag limits the
  // output to one line.
  static bool announced = false;
  if (event != WEBKIT_LOAD_FINISHED || announced) return;
  announced = true;
  std::printf("page loaded\n");
  // Standard output is fully buffered when it is a pipe, so without the flush a waiting reader
  // would not see the line in time.
  std::fflush(stdout);
}

// GLib runs this from the main loop and not inside the signal handler, which is why it may call
// GTK.
gboolean on_sigterm(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* web_context = webkit_web_context_new_ephemeral();
  // The scheme and its security settings are registered before the view loads its first address,
  // which uses that scheme.
  webkit_web_context_register_uri_scheme(web_context, "velmora", on_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "velmora");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "velmora");
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(web_context));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "velmora://localhost/index.html");
  gtk_widget_show_all(window);
  g_unix_signal_add(SIGTERM, on_sigterm, nullptr);
  gtk_main();
  return 0;
}

// The `velmora://localhost` scheme: each request goes to the asset source on the
// blocking pool (it may decompress or, in tests, wait); the answer is finished on the
// window thread.
#include <libsoup/soup.h>

#include <exception>

#include "core/log.h"
#include "core/random.h"
#include "core/runtime.h"
#include "core/url.h"
#include "hosts/shell/gtk/shell_impl.h"

namespace velmora::platform::gtk {
namespace {

// Builds the WebKit answer from a copy of the body, so `answer` may be destroyed as soon as this
// returns. Each GLib object is released once the next one holds its own reference: the stream
// keeps the bytes, the response keeps the stream, the request keeps the response.
void finish(WebKitURISchemeRequest* request, const AssetResponse& answer) {
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  if (!answer.content_type.empty()) webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // WebKit takes the page's view of the answer from these headers once they are given,
  // so the content type goes among them too (unless the source set its own).
  if (!answer.content_type.empty() && !soup_message_headers_get_one(headers, "Content-Type")) {
    soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

constexpr std::string_view kHeldBytesPath = "/__velmora_bytes/";

// Serves a held bytes answer once; an unknown or already fetched one is not found.
void finish_held_bytes(GtkShell::Impl& impl, WebKitURISchemeRequest* request, std::string_view path) {
  // The caller has already matched the prefix, so the offset is in range; what remains of the path
  // is the id made by `hold_bytes`.
  auto held = impl.held_bytes.find(path.substr(kHeldBytesPath.size()));
  AssetResponse answer{.status = 404, .content_type = "text/plain", .headers = {}, .body = "Not found"};
  if (held == impl.held_bytes.end()) return finish(request, answer);
  // The bytes move to the heap because WebKit may read the stream after this function returns; the
  // free function deletes them when the last reference to the `GBytes` goes.
  auto* bytes = new commands::Bytes(std::move(held->second));
  // Erasing the entry before answering is what makes the address work once: a second request gets
  // the 404 above.
  impl.held_bytes.erase(held);
  GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                            [](gpointer data) { delete static_cast<commands::Bytes*>(data); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  g_bytes_unref(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "application/octet-stream");
  // An answer that can be fetched only once must not stay behind in a cache.
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// Runs on the window thread. Held bytes are answered here at once, since they are already in
// memory; other paths go to the blocking pool and come back through `post`.
void on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  auto url = core::parse_url(webkit_uri_scheme_request_get_uri(request));
  if (!url || url->host != "localhost") {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty()) path = "/";
  if (path.starts_with(kHeldBytesPath)) return finish_held_bytes(*impl, request, path);
  // WebKit's reference may not last beyond this handler, so the request is kept alive until the
  // posted closure has finished it and drops this reference.
  g_object_ref(request);
  // The source and the shell pointer are copied out here, so the pool's task reads no `Impl`
  // members off the window thread.
  AssetSource assets = impl->options.assets;
  GtkShell* shell = impl->self;
  core::Runtime::global().spawn_blocking([assets, path, request, shell] {
    AssetResponse answer;
    // An exception here would leave the request unanswered, so it becomes a plain 500 page and the
    // details go to the log only.
    try {
      answer = assets(path);
    } catch (const std::exception& e) {
      VL_ERROR("app_lib::shell", "Failed to serve {}: {}", path, e.what());
      answer = AssetResponse{.status = 500, .content_type = "text/plain", .headers = {}, .body = "Internal error"};
    }
    shell->post([request, answer = std::move(answer)] {
      finish(request, answer);
      g_object_unref(request);
    });
  });
}

}  // namespace

// Stores the bytes under a fresh UUID and returns an address that `on_request` routes to
// `finish_held_bytes`. Call it on the window thread, as `held_bytes` has no lock.
std::string GtkShell::Impl::hold_bytes(commands::Bytes bytes) {
  std::string id = core::uuid_v4();
  held_bytes.emplace(id, std::move(bytes));
  struct Expiry {
    Impl* impl;
    std::string id;
  };
  // The timer is not cancelled when the page fetches the bytes; erasing by id then finds nothing
  // and does no harm. Returning G_SOURCE_REMOVE ends the timer, and the last function frees the
  // `Expiry`.
  g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, 60, [](gpointer data) {
    auto* expiry = static_cast<Expiry*>(data);
    expiry->impl->held_bytes.erase(expiry->id);
    return G_SOURCE_REMOVE;
  }, new Expiry{this, id}, [](gpointer data) { delete static_cast<Expiry*>(data); });
  return "velmora://localhost" + std::string(kHeldBytesPath) + id;
}

// Needs `web_context` to be set. `this` is handed to `on_request` as its data, without a reference
// or a destroy function.
void GtkShell::Impl::serve_pages() {
  webkit_web_context_register_uri_scheme(web_context, "velmora", on_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "velmora");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "velmora");
}

}  // namespace velmora::platform::gtk

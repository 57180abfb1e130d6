/*
 * Supplies a built-in page in place of real assets. The returned source answers `/index.html` and
 * paths without a file extension with that page, so client-side routes load too, and other paths
 * with a 404. It keeps no state between calls.
 */
#include "hosts/shell/asset_source.h"

namespace velmora::platform {
namespace {

constexpr const char* kPlaceholderPage = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Velmora</title>
<style>
  html, body { margin: 0; height: 100%; background: #ffffff; color: #1c1917;
               font-family: system-ui, sans-serif; }
  main { height: 100%; display: flex; flex-direction: column; align-items: center;
         justify-content: center; gap: 8px; }
  h1 { margin: 0; font-size: 28px; font-weight: 600; }
  p { margin: 0; color: #78716c; font-size: 14px; }
</style>
</head>
<body>
<main>
  <h1>Velmora</h1>
  <p>The program is running. Its pages are not part of this build.</p>
</main>
</body>
</html>
)";

// A dot counts only after the last slash: `/v1.2/about` has no extension, while `/v1.2/app.js` has
// one.
bool has_extension(const std::string& path) {
  auto slash = path.find_last_of('/');
  auto dot = path.find_last_of('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

}  // namespace

AssetSource placeholder_assets() {
  return [](const std::string& path) {
    AssetResponse response;
    if (path == "/index.html" || !has_extension(path)) {
      response.content_type = "text/html";
      // The page carries its CSS in a `<style>` element, which `style-src` must permit with
      // 'unsafe-inline'; scripts get no such exception.
      response.headers = {{"Content-Security-Policy",
                           "default-src 'self'; connect-src 'self'; img-src 'self' data:; "
                           "style-src 'self' 'unsafe-inline'; script-src 'self'"}};
      response.body = kPlaceholderPage;
    } else {
      response.status = 404;
      response.content_type = "text/plain";
      response.body = "Not found";
    }
    return response;
  };
}

}  // namespace velmora::platform

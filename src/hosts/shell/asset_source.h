// Where the desktop shell's pages come from: a path under `velmora://localhost` in,
// a complete answer out. The program serves its embedded front end here
// (`embedded_asset_source`); a shell given no source serves `placeholder_assets()`.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::platform {

struct AssetResponse {
  int status = 200;
  std::string content_type;  // "text/html", ...
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// `path` is the request's path as the address has it, still percent-encoded, without
// query or fragment ("/", "/index.html", "/settings"). Called on a pool
// thread, never on the window thread; may block.
using AssetSource = std::function<AssetResponse(const std::string& path)>;

// A plain white page with the program's name for "/" and "/index.html" (and every
// other path without a file extension); 404 for everything else.
AssetSource placeholder_assets();

}  // namespace velmora::platform

// The desktop shell's pages: the application context's embedded front end, served under
// `velmora://localhost` with the context's release content-security policy.
#pragma once

#include <memory>

#include "context/app_context.h"
#include "hosts/shell/asset_source.h"

namespace velmora::platform {

// Answers each path from `context->assets` (`serve_embedded_asset` with the address
// "velmora://localhost" + path and that origin). Without a table every request answers
// 500. Safe from any thread; nothing is cached.
AssetSource embedded_asset_source(std::shared_ptr<const context::AppContext> context);

}  // namespace velmora::platform

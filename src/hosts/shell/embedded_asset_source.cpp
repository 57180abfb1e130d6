/*
 * Turns a request path into a complete answer: the app's address goes in front of it, the asset
 * server looks it up, and the result moves field by field into the shell's response type.
 */
#include "hosts/shell/embedded_asset_source.h"

#include "context/asset_server.h"

namespace velmora::platform {

AssetSource embedded_asset_source(std::shared_ptr<const context::AppContext> context) {
  // The returned function shares ownership of the context, so the asset table lives as long as the
  // function does.
  return [context = std::move(context)](const std::string& path) {
    AssetResponse response;
    if (!context->assets) {
      response.status = 500;
      response.content_type = "text/plain";
      response.body = "no embedded pages";
      return response;
    }
    std::string origin = context::app_address_prefix();
    auto served =
        context::serve_embedded_asset(*context->assets, context->configuration.release_csp, origin + path, origin);
    response.status = served.status;
    response.content_type = std::move(served.content_type);
    response.headers = std::move(served.headers);
    response.body = std::move(served.body);
    return response;
  };
}

}  // namespace velmora::platform

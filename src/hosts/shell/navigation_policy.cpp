#include "hosts/shell/navigation_policy.h"

#include "core/app_origin.h"
#include "core/log.h"
#include "core/url.h"

namespace velmora::platform {

bool block_non_app_navigation(std::string_view target) {
  auto url = core::parse_url(target);
  if (url && core::is_app_origin(*url)) return true;
  VL_WARN("app_lib::navigation", "Blocked WebView navigation to a non-application origin");
  return false;
}

bool is_app_object_url(std::string_view target) {
  auto url = core::parse_url(target);
  if (!url || url->scheme != "blob" || url->has_host) return false;
  // The path of a blob address is the address of the page that made it.
  auto maker = core::parse_url(url->path);
  return maker && core::is_app_origin(*maker);
}

}  // namespace velmora::platform

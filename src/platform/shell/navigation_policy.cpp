/*
 * Answers true only for a target that parses as a URL of the application's origin; anything else,
 * unparsable text included, gives false and a warning that omits the target.
 */
#include "platform/shell/navigation_policy.h"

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

}  // namespace velmora::platform

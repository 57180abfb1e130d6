// The plug-in "navigation-policy": a page of the program's windows never leaves the
// program's own origin (`velmora://localhost`).
#pragma once

#include <string_view>

namespace velmora::platform {

inline constexpr const char* kNavigationPolicyPluginName = "navigation-policy";

// True to let the navigation to `target` (an address as the web view gives it) go on.
// Anything that does not parse, or is not of the program's origin, is refused and logged
// ("Blocked WebView navigation to a non-application origin", without the address).
// Answers at once; safe from any thread.
bool block_non_app_navigation(std::string_view target);

// True when `target` is an object address made by one of the program's own pages
// ("blob:velmora://localhost/..."): the source of a file the page offers for download.
// Such an address is still no page to navigate to; only a download may read it. Logs
// nothing; safe from any thread.
bool is_app_object_url(std::string_view target);

}  // namespace velmora::platform

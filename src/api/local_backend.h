// The optional back-end service on this machine: requests to it carry the stored
// token, and two commands check whether it answers.
//
// Every function blocks (name resolution, SQLite, the request): call it off the
// short-task pool. Logs under "app_lib::api::api"; the token is never logged or
// answered.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "network/http_client.h"

namespace velmora::api {

// Where the local back end listens; fixed for the program (tests point it elsewhere).
inline constexpr std::string_view kLocalBackendBase = "http://localhost:5167";

// A request (not yet sent) for `method` and `path` (relative to `base`) on a client
// pinned by the outbound policy, with the header "X-Backend-Token" when a token is
// stored (an empty stored text is sent as an empty header). Errors, in step order: the
// policy's message; "Local application state is unavailable." (database not open);
// "Secure backend authentication is unavailable." (token unreadable; nothing is sent).
std::expected<network::RequestBuilder, std::string> backend_request(const core::AppHandle& app,
                                                                    std::string_view method, std::string_view path,
                                                                    std::string_view base = kLocalBackendBase);

// `debug_backend_connection`: GET "get-meetings"; any response answers "Backend
// connection successful! Status: {code} {reason}"; no response: "Backend connection
// failed." (the cause logged at error). Errors of `backend_request` unchanged.
std::expected<std::string, std::string> debug_backend_connection(const core::AppHandle& app,
                                                                 std::string_view base = kLocalBackendBase);

// `test_backend_connection`: as above, answering "Backend is reachable. Status: {}" or
// "Failed to connect to the local backend." (the cause logged at debug).
std::expected<std::string, std::string> test_backend_connection(const core::AppHandle& app,
                                                                std::string_view base = kLocalBackendBase);

}  // namespace velmora::api

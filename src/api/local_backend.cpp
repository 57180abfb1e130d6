/*
 * Builds requests to a back-end service and probes it with a single GET. Both probes use the same
 * builder, so policy checks, client pinning and the token header are the same for each; they
 * differ in log levels and answer texts. The builder settles the address and the client first,
 * then reads the token from the database, and a failure at either stage returns before anything is
 * sent.
 */
#include "api/local_backend.h"

#include "core/log.h"
#include "database/app_state.h"
#include "database/repositories/settings_repository.h"
#include "network/policy.h"
#include "network/secure_http.h"
#include "platform/credentials/secret_bytes.h"

namespace velmora::api {
namespace {

constexpr const char* kLocalBackendTarget = "app_lib::api::api";

}  // namespace

std::expected<network::RequestBuilder, std::string> backend_request(const core::AppHandle& app,
                                                                    std::string_view method, std::string_view path,
                                                                    std::string_view base) {
  VL_INFO(kLocalBackendTarget, "Using hardcoded server URL: {}", base);
  auto base_url = network::validate_base_endpoint(base, /*allow_private=*/false);
  if (!base_url) return std::unexpected(network::network_error_message(base_url.error()));
  auto address = network::join_endpoint_path(*base_url, path);
  // The full address goes through the policy as well, not just the base. The client and URL in
  // this result belong together: the request below must use both.
  auto pinned = network::secure_client_for(address.href(), /*allow_private=*/false, network::HttpClientProfile::Standard);
  if (!pinned) return std::unexpected(network::network_error_message(pinned.error()));
  VL_INFO(kLocalBackendTarget, "Preparing {} request to the local backend", method);
  auto request = network::http_client_request(pinned->client, method, pinned->url);

  auto state = app.state.get<database::AppState>();
  if (!state) return std::unexpected(std::string("Local application state is unavailable."));
  auto token = database::SettingsRepository::get_backend_auth_token(state->pool());
  if (!token) {
    VL_ERROR(kLocalBackendTarget, "Failed to read the native backend authentication token: {}", token.error().text());
    return std::unexpected(std::string("Secure backend authentication is unavailable."));
  }
  // Wipes this function's token text when the scope ends, on every return from here on. It has to
  // follow the error check, because it refers to the value inside `token`.
  platform::ZeroOnExit wipe_token(*token);
  // Tests the optional, not the text, so a missing token and an empty one stay distinct.
  if (*token) request.header("X-Backend-Token", **token);
  return request;
}

std::expected<std::string, std::string> debug_backend_connection(const core::AppHandle& app, std::string_view base) {
  VL_DEBUG(kLocalBackendTarget, "=== DEBUG: Testing backend connection ===");
  auto request = backend_request(app, "GET", "get-meetings", base);
  if (!request) return std::unexpected(std::move(request.error()));
  auto response = std::move(*request).send();
  // Only the lack of a response is a failure here: a 401 or a 500 still counts as a connection and
  // shows up in the answer's status.
  if (!response) {
    VL_ERROR(kLocalBackendTarget, "Backend connection failed: {}", network::describe(response.error()));
    return std::unexpected(std::string("Backend connection failed."));
  }
  VL_DEBUG(kLocalBackendTarget, "✓ Backend responded with status: {}", response->status_text());
  return "Backend connection successful! Status: " + response->status_text();
}

std::expected<std::string, std::string> test_backend_connection(const core::AppHandle& app, std::string_view base) {
  VL_DEBUG(kLocalBackendTarget, "Testing backend connection...");
  auto request = backend_request(app, "GET", "get-meetings", base);
  if (!request) return std::unexpected(std::move(request.error()));
  auto response = std::move(*request).send();
  if (!response) {
    VL_DEBUG(kLocalBackendTarget, "Failed to connect to backend: {}", network::describe(response.error()));
    return std::unexpected(std::string("Failed to connect to the local backend."));
  }
  VL_DEBUG(kLocalBackendTarget, "Backend responded with status: {}", response->status_text());
  return "Backend is reachable. Status: " + response->status_text();
}

}  // namespace velmora::api

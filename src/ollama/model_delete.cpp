/*
 * Removes one model from the server with a single DELETE request and turns each kind of failure
 * into a text for the user. Validation and pinning come first, so a refused endpoint returns
 * before the request is built. Nothing is retried.
 */
#include "ollama/ollama.h"

#include <fmt/format.h>

#include "core/log.h"
#include "ollama/endpoint.h"

namespace velmora::ollama {
namespace {
constexpr const char* kModelDeleteTarget = "app_lib::ollama::ollama";
}  // namespace

std::expected<void, std::string> delete_ollama_model(const std::string& model_name,
                                                     const std::optional<std::string>& endpoint,
                                                     const OllamaOptions& options) {
  // `false` keeps a blank endpoint as given, so it is judged by the check and not replaced by the
  // default server.
  auto base = network::validate_base_endpoint(base_endpoint_text(endpoint, options, false), true);
  if (!base) return std::unexpected(network::network_error_message(base.error()));
  const network::Url url = network::join_endpoint_path(*base, "api/delete");
  auto pinned = ollama_client_for(url, options, options.stop);
  if (!pinned) return std::unexpected(network::network_error_message(pinned.error()));

  VL_INFO(kModelDeleteTarget, "Deleting Ollama model: {}", model_name);
  core::Json body = core::Json::object();
  body["name"] = model_name;
  auto response = pinned->client.request("DELETE", pinned->url)
                      .header("Content-Type", "application/json")
                      .body(core::dump_json(body))
                      .timeout(options.delete_timeout)
                      .send(options.stop);
  if (!response) {
    // A time-out does not tell whether the server carried out the deletion; it only means no
    // answer came in time.
    switch (response.error().transport) {
      case network::TransportFailure::Timeout:
        return std::unexpected(fmt::format("Delete request timed out for model: {}", model_name));
      case network::TransportFailure::Connect:
        return std::unexpected("Cannot connect to the configured Ollama server.");
      default:
        return std::unexpected("Failed to delete the Ollama model.");
    }
  }
  const std::uint16_t status = response->status();
  // Any 2xx status counts as success, and the body is not read in either case. A 404 ends here
  // like other error statuses.
  if (status < 200 || status > 299) {
    return std::unexpected(fmt::format("Failed to delete model (HTTP {})", network::status_text(status)));
  }
  VL_INFO(kModelDeleteTarget, "Successfully deleted Ollama model: {}", model_name);
  return {};
}

}  // namespace velmora::ollama

/*
 * Chooses the base address text for a request and obtains a client for the finished URL; between
 * the two steps callers validate the text and append an API path.
 */
#include "ollama/endpoint.h"

#include "core/unicode.h"

namespace velmora::ollama {

std::string base_endpoint_text(const std::optional<std::string>& endpoint, const OllamaOptions& options,
                               bool blank_means_default) {
  if (!endpoint) return options.default_endpoint;
  // With the flag set, "  " gives the default; without it the blanks go back unchanged for the
  // caller's endpoint check.
  if (blank_means_default && core::trim_unicode_white_space(*endpoint).empty()) return options.default_endpoint;
  return *endpoint;
}

std::expected<network::PinnedClient, network::NetworkPolicyError> ollama_client_for(const network::Url& url,
                                                                                    const OllamaOptions& options,
                                                                                    std::stop_token stop) {
  const std::string href = url.href();
  // State supplied in the options takes precedence over the process-wide one.
  if (options.http != nullptr) {
    return options.http->secure_client_for(href, true, network::HttpClientProfile::Standard, std::move(stop));
  }
  return network::secure_client_for(href, true, network::HttpClientProfile::Standard, std::move(stop));
}

}  // namespace velmora::ollama

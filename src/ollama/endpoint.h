// What the Ollama operations share on the way to the server: the choice of the base
// endpoint and the pinned client for a request URL.
#pragma once

#include <expected>
#include <optional>
#include <stop_token>
#include <string>

#include "network/secure_http.h"
#include "ollama/options.h"

namespace velmora::ollama {

// The base endpoint text: `endpoint` unchanged when given; the default when it is
// absent, or also when it is empty or all white space if `blank_means_default`.
std::string base_endpoint_text(const std::optional<std::string>& endpoint, const OllamaOptions& options,
                               bool blank_means_default);

// A client pinned to the checked addresses of `url` (private addresses allowed,
// `Standard` profile) through `options.http` or the process-wide state.
std::expected<network::PinnedClient, network::NetworkPolicyError> ollama_client_for(const network::Url& url,
                                                                                    const OllamaOptions& options,
                                                                                    std::stop_token stop = {});

}  // namespace velmora::ollama

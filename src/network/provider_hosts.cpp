/*
 * Maps each hosted service to its id and base address, and lets a base be replaced at run time.
 * Lookups prefer the replacement in g_overrides and fall back to the built-in address; g_mutex
 * guards that array for readers and writers alike.
 */
#include "network/provider_hosts.h"

#include <array>
#include <mutex>

namespace velmora::network {
namespace {

constexpr std::array<HostedProvider, 4> kAll = {HostedProvider::OpenAI, HostedProvider::Claude, HostedProvider::Groq,
                                                HostedProvider::OpenRouter};

const char* builtin_base(HostedProvider provider) {
  switch (provider) {
    case HostedProvider::OpenAI:
      return "https://api.openai.com";
    case HostedProvider::Claude:
      return "https://api.anthropic.com";
    case HostedProvider::Groq:
      return "https://api.groq.com";
    case HostedProvider::OpenRouter:
      return "https://openrouter.ai";
  }
  return "";
}

std::mutex g_mutex;
// Indexed by the enum value, so the size must match the number of providers. An empty string means
// no replacement is set.
std::array<std::string, 4> g_overrides;

}  // namespace

const char* hosted_provider_id(HostedProvider provider) {
  switch (provider) {
    case HostedProvider::OpenAI:
      return "openai";
    case HostedProvider::Claude:
      return "claude";
    case HostedProvider::Groq:
      return "groq";
    case HostedProvider::OpenRouter:
      return "openrouter";
  }
  return "";
}

// Searches through hosted_provider_id, so the id strings are kept in one place. The match is exact
// and case-sensitive.
std::optional<HostedProvider> hosted_provider_from_id(std::string_view id) {
  for (HostedProvider provider : kAll) {
    if (id == hosted_provider_id(provider)) return provider;
  }
  return std::nullopt;
}

std::string hosted_provider_base(HostedProvider provider) {
  // The result is copied out while the lock is held, so a later override cannot change the string
  // a caller already has.
  std::lock_guard lock(g_mutex);
  const std::string& replaced = g_overrides[static_cast<std::size_t>(provider)];
  return replaced.empty() ? std::string(builtin_base(provider)) : replaced;
}

std::string hosted_provider_url(HostedProvider provider, std::string_view path) {
  std::string base = hosted_provider_base(provider);
  while (!base.empty() && base.back() == '/') base.pop_back();
  // The path is appended unchanged, so it must bring its own leading "/".
  return base + std::string(path);
}

void override_hosted_provider_base(HostedProvider provider, std::string base) {
  std::lock_guard lock(g_mutex);
  g_overrides[static_cast<std::size_t>(provider)] = std::move(base);
}

}  // namespace velmora::network

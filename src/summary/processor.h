// The summary processor: turns one transcript into the Markdown report of a summary
// run, in one final request or, for the local providers and long transcripts, through
// chunk summaries that are combined first.
//
// Blocking (its requests run one after another on the calling thread): call from the
// runtime's blocking pool.
#pragma once

#include "summary/llm_client.h"
#include "summary/summary_error.h"
#include "summary/templates/template.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace velmora::summary {

// The summary template with that id, or the lookup's error text. Required.
using TemplateLookup = std::function<std::expected<Template, std::string>(const std::string& template_id)>;

// Progress of a run: ("chunk", i, n) before each chunk request, ("final", n, n) before
// the combine request and before the final request (n is 1 on the single-pass road).
using SummaryProgress = std::function<void(std::string_view step, std::uint64_t index, std::uint64_t total)>;

struct MeetingSummaryInput {
  LlmConnection connection;
  std::string text{};           // the transcript, used as given
  std::string attendees{};      // may be empty; used trimmed
  std::string extra_context{};  // may be empty; used trimmed
  std::string template_id{};
  std::optional<std::string> custom_system_prompt{};
  // The transcript size (estimated tokens) from which Ollama and BuiltInAI chunk.
  std::uint64_t token_threshold = 0;
  // The model's context size (tokens) the threshold was taken from, when known; named in
  // the error when it leaves no room for a chunk.
  std::optional<std::uint64_t> context_size{};
};

struct MeetingSummary {
  std::string markdown;
  // 1 on the single-pass road; else the number of chunks whose summary succeeded.
  std::uint64_t chunk_count = 0;
};

// Runs a summary. `token` is looked at on entry, before every chunk request, before
// and after the final request (a reply that arrives once it is cancelled is dropped),
// and handed to every request. An error's text is what the run stores; its kind is
// Cancelled for a cancellation (also one that a request reported) and TimedOut for a
// chunk or final request that timed out. A chunk request that fails otherwise is
// logged and its chunk left out; a cancelled or timed-out one ends the run. A
// transcript that must be chunked while the threshold leaves no room for a chunk (a
// context of 600 tokens or less) fails before any request, with a text naming the
// model's context size.
std::expected<MeetingSummary, SummaryError> generate_meeting_summary(const MeetingSummaryInput& input,
                                                                    const TemplateLookup& get_template,
                                                                    const SummaryProgress& progress,
                                                                    std::stop_token token,
                                                                    const LlmServices& services);

}  // namespace velmora::summary

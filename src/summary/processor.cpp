/*
 * Sends blocking model requests one after another until a finished Markdown report comes back. A
 * transcript under the threshold, or one for a hosted or custom provider, goes straight into the
 * final request; otherwise it is cut up, the parts are summarised and joined, and the result takes
 * the transcript's place. Both roads meet at the same template, prompts and final request, so
 * `Content` carries the text together with the chunk counts that the later steps report. Errors
 * keep their kind on the way up, and the stop token is checked between requests.
 */
#include "summary/processor.h"

#include "core/log.h"
#include "core/unicode.h"
#include "summary/chunk_prompts.h"
#include "summary/chunking.h"
#include "summary/final_report.h"

#include <fmt/format.h>

#include <vector>

namespace velmora::summary {
namespace {

constexpr const char* kProcessorTarget = "app_lib::summary::processor";

std::unexpected<SummaryError> run_failed(std::string message) {
  return std::unexpected(SummaryError::failed(std::move(message)));
}

// `error` of the same kind, its text after `context`.
std::unexpected<SummaryError> within_step(std::string_view context, SummaryError error) {
  // The kind has to survive because callers act on it. Example: "LLM request timed out after 300
  // seconds" becomes "final report: LLM request timed out after 300 seconds", still TimedOut.
  error.message = fmt::format("{}: {}", context, error.message);
  return std::unexpected(std::move(error));
}

// For the other providers the threshold is not applied: their transcript goes out whole, whatever
// its length.
bool chunks_possible(LLMProvider provider) {
  return provider == LLMProvider::Ollama || provider == LLMProvider::BuiltInAI;
}

// An empty callback is allowed, so a caller without interest in progress can pass none.
void report(const SummaryProgress& progress, std::string_view step, std::uint64_t index, std::uint64_t total) {
  if (progress) progress(step, index, total);
}

// The defaults of 1 describe the single-pass road, where the transcript counts as one part and
// this struct's text stays empty.
struct Content {
  std::string text;
  std::uint64_t chunks = 1;     // how many the transcript was cut into
  std::uint64_t succeeded = 1;  // how many of them were summarised
};

// Chunk summaries, combined when there are several: the content of the final report.
std::expected<Content, SummaryError> summarise_chunks(const MeetingSummaryInput& input,
                                                      const std::string& context_prefix,
                                                      const SummaryProgress& progress, const std::stop_token& token,
                                                      const LlmServices& services) {
  // The comparison comes before the subtraction because the values are unsigned: a threshold below
  // the reserve would wrap to a huge chunk size instead of 0.
  const std::uint64_t chunk_size =
      input.token_threshold > kChunkReserveTokens ? input.token_threshold - kChunkReserveTokens : 0;
  if (chunk_size == 0) {
    // Nothing could be sent: say why at once rather than after no request at all.
    const std::uint64_t context = input.context_size.value_or(input.token_threshold + kChunkReserveTokens);
    // The reserve counts twice: once between the context size and the threshold, once between the
    // threshold and the chunk. With a reserve of 300, a context of 600 gives a threshold of 300
    // and a chunk size of 0, so the context must exceed 600.
    return run_failed(fmt::format(
        "The context size of model {} ({} tokens) is too small to summarize this transcript in parts; "
        "a model with a context size above {} tokens is needed",
        input.connection.model_name, context, 2 * kChunkReserveTokens));
  }
  const std::vector<std::string> chunks = split_into_chunks(input.text, chunk_size);
  const std::size_t n = chunks.size();
  VL_INFO(kProcessorTarget, "Split transcript into {} chunks", n);

  // The prefix is the same for all chunks, so it is filled in once. The chunk text goes in
  // afterwards, which leaves a literal "{PREFIX}" inside the transcript alone.
  const std::string chunk_template = replace_all(CHUNK_USER_TEMPLATE, "{PREFIX}", context_prefix);
  std::vector<std::string> summaries;
  // Counts from 1 because `i` is also the number shown in progress and logs; the vector access
  // subtracts 1.
  for (std::size_t i = 1; i <= n; ++i) {
    if (token.stop_requested()) {
      VL_INFO(kProcessorTarget, "Summary generation cancelled during chunk {}/{}", i, n);
      return std::unexpected(summary_cancelled_error());
    }
    VL_INFO(kProcessorTarget, "Processing chunk {}/{}", i, n);
    report(progress, "chunk", i, n);
    const std::string user_prompt = replace_all(chunk_template, "{CHUNK}", chunks[i - 1]);
    // Summaries are appended in transcript order and a failed chunk leaves no gap: if chunk 3 of 5
    // fails, `summaries` holds those of 1, 2, 4 and 5.
    auto reply = generate_summary(input.connection, CHUNK_SYSTEM_PROMPT, user_prompt, token, services);
    if (reply) {
      summaries.push_back(std::move(*reply));
      VL_INFO(kProcessorTarget, "\u2713 Chunk {}/{} processed successfully", i, n);
    } else if (reply.error().kind == SummaryError::Kind::Cancelled) {
      return std::unexpected(std::move(reply.error()));
    } else if (reply.error().kind == SummaryError::Kind::TimedOut) {
      // A time-out ends the run rather than skipping the chunk, so the remaining chunks do not
      // each wait out the limit as well.
      return within_step(fmt::format("chunk {} of {}", i, n), std::move(reply.error()));
    } else {
      VL_ERROR(kProcessorTarget, "Failed processing chunk {}/{}: {}", i, n, reply.error().message);
    }
  }

  const std::size_t k = summaries.size();
  VL_INFO(kProcessorTarget, "Successfully processed {} out of {} chunks", k, n);
  // Also reached when the split yields no chunks, since the loop then runs zero times.
  if (k == 0) {
    return run_failed("Multi-level summarization failed: No chunks were processed successfully.");
  }
  // A single summary has nothing to be combined with, so that request is saved. This also holds
  // when several chunks were cut and one succeeded: with 4 chunks the result carries 4 and 1.
  if (k == 1) return Content{std::move(summaries.front()), n, 1};

  report(progress, "final", n, n);
  VL_INFO(kProcessorTarget, "Combining {} chunk summaries into cohesive summary", k);
  std::string joined;
  for (std::size_t i = 0; i < k; ++i) {
    if (i) joined += SUMMARY_SEPARATOR;
    joined += summaries[i];
  }
  const std::string user_prompt = replace_all(COMBINE_USER_TEMPLATE, "{}", joined);
  auto combined = generate_summary(input.connection, COMBINE_SYSTEM_PROMPT, user_prompt, token, services);
  // Unlike a single chunk, the combine step has no substitute, so a failure of any kind ends the
  // run here.
  if (!combined) return within_step("final report (combining parts)", std::move(combined.error()));
  return Content{std::move(*combined), n, k};
}

}  // namespace

// A blank part leaves no empty tags behind. Attendees " Ann " with a blank context give
// "<attendees>\nAnn\n</attendees>\n\n"; two blank inputs give an empty string, and the prompts
// then start without a prefix.
std::string build_context_prefix(std::string_view attendees, std::string_view extra_context) {
  std::string prefix;
  if (auto who = core::trim_unicode_white_space(attendees); !who.empty()) {
    prefix += fmt::format("<attendees>\n{}\n</attendees>\n\n", who);
  }
  if (auto context = core::trim_unicode_white_space(extra_context); !context.empty()) {
    prefix += fmt::format("<additional_context>\n{}\n</additional_context>\n\n", context);
  }
  return prefix;
}

std::expected<MeetingSummary, SummaryError> generate_meeting_summary(const MeetingSummaryInput& input,
                                                                     const TemplateLookup& get_template,
                                                                     const SummaryProgress& progress,
                                                                     std::stop_token token,
                                                                     const LlmServices& services) {
  if (token.stop_requested()) return std::unexpected(summary_cancelled_error());
  const LLMProvider provider = input.connection.provider;
  VL_INFO(kProcessorTarget, "Starting summary generation with provider: {}, model: {}", llm_provider_member_name(provider),
          input.connection.model_name);
  const std::uint64_t tokens = estimate_tokens(input.text);
  VL_INFO(kProcessorTarget, "Transcript length: {} tokens", tokens);

  const std::string context_prefix = build_context_prefix(input.attendees, input.extra_context);
  // On the single-pass road the transcript itself is the content (not copied).
  Content content;
  std::string_view content_text = input.text;
  // The threshold itself already counts as too long: 4000 tokens against a threshold of 4000 are
  // chunked, 3999 are not.
  if (chunks_possible(provider) && tokens >= input.token_threshold) {
    VL_INFO(kProcessorTarget, "Using multi-level summarization (tokens: {} exceeds threshold: {})", tokens,
            input.token_threshold);
    auto chunked = summarise_chunks(input, context_prefix, progress, token, services);
    if (!chunked) return std::unexpected(chunked.error());
    content = std::move(*chunked);
    // The view is set after the move, so it points into the string that `content` now owns.
    // `content` must stay unchanged until the user prompt has been built from it.
    content_text = content.text;
  } else {
    VL_INFO(kProcessorTarget, "Using single-pass summarization (tokens: {}, threshold: {})", tokens, input.token_threshold);
  }

  VL_INFO(kProcessorTarget, "Generating final markdown report with template: {}", input.template_id);
  auto summary_template = get_template(input.template_id);
  if (!summary_template) {
    return run_failed(fmt::format("Failed to load template '{}': {}", input.template_id, summary_template.error()));
  }
  const std::string instructions = build_section_instructions(*summary_template);
  const std::string skeleton = build_markdown_skeleton(*summary_template);
  if (input.custom_system_prompt) VL_INFO(kProcessorTarget, "Using custom summary system prompt from settings");
  const std::string system_prompt = build_final_system_prompt(input.custom_system_prompt, instructions, skeleton);
  VL_INFO(kProcessorTarget, "Final system prompt ({} chars): {}", core::code_point_count(system_prompt), system_prompt);
  const std::string user_prompt = build_final_user_prompt(context_prefix, content_text);

  if (token.stop_requested()) {
    VL_INFO(kProcessorTarget, "Summary generation cancelled before final summary");
    return std::unexpected(summary_cancelled_error());
  }
  // Reports the number of chunks cut, not those that succeeded: 5 cut and 4 summarised gives (5,
  // 5), the single-pass road (1, 1).
  report(progress, "final", content.chunks, content.chunks);
  auto reply = generate_summary(input.connection, system_prompt, user_prompt, token, services);
  if (!reply) return within_step("final report", std::move(reply.error()));
  // A cancel that came while the reply was on its way wins over the reply.
  if (token.stop_requested()) {
    VL_INFO(kProcessorTarget, "Summary generation cancelled after final summary");
    return std::unexpected(summary_cancelled_error());
  }
  std::string markdown = clean_final_report(*reply);
  VL_INFO(kProcessorTarget, "Summary generation completed successfully");
  // Here the succeeded count is returned, so a run with 5 chunks and one failure answers 4.
  return MeetingSummary{std::move(markdown), content.succeeded};
}

}  // namespace velmora::summary

// The prompts of the chunk and combine requests of a chunked summary, and the context
// prefix (attendees, extra context) that the chunk prompts and the final user prompt
// start with.
#pragma once

#include <string>
#include <string_view>

namespace velmora::summary {

inline constexpr std::string_view CHUNK_SYSTEM_PROMPT =
    "You are an expert meeting summarizer. The transcript is automatic speech recognition output and includes "
    "inline [mm:ss] timestamps marking when each segment was spoken; use them to anchor action items, decisions, "
    "and deadlines.\n"
    "\n"
    "Preserve every proper noun, dollar amount, date, deadline, percentage, and person's name verbatim from the "
    "chunk. Downstream merging depends on these surface forms surviving \u2014 do not paraphrase or round them.";

// "{PREFIX}" is filled first, then "{CHUNK}".
inline constexpr std::string_view CHUNK_USER_TEMPLATE =
    "Provide a concise but comprehensive summary of the following transcript chunk. Capture key points, "
    "decisions, action items, deadlines, and mentioned individuals.\n"
    "\n"
    "For each action item, start with a verb, include the owner if mentioned, and end with the relevant "
    "timestamp range as [mm:ss\u2013mm:ss] (start of discussion \u2192 resolution).\n"
    "For each decision (a position the team agreed on, NOT a task), end with [mm:ss] where it was finalized.\n"
    "For each time-bound deadline, end with [mm:ss].\n"
    "Do not duplicate items between action items and decisions.\n"
    "Preserve [mm:ss] markers verbatim from the transcript when quoting or paraphrasing.\n"
    "\n"
    "{PREFIX}<transcript_chunk>\n"
    "{CHUNK}\n"
    "</transcript_chunk>";

inline constexpr std::string_view COMBINE_SYSTEM_PROMPT =
    "You are an expert at synthesizing meeting summaries. Preserve any [mm:ss] or [mm:ss\u2013mm:ss] timestamp "
    "anchors verbatim when merging \u2014 they are required for click-to-jump navigation in the UI.";

// "{}" is filled with the chunk summaries joined by "\n---\n".
inline constexpr std::string_view COMBINE_USER_TEMPLATE =
    "The following are consecutive summaries of a meeting. Combine them into a single, coherent, and detailed "
    "narrative summary that retains all important details, organized logically. Preserve every inline timestamp "
    "marker like [mm:ss] or [mm:ss\u2013mm:ss] verbatim \u2014 do not drop, paraphrase, or reformat them.\n"
    "\n"
    "<summaries>\n"
    "{}\n"
    "</summaries>";

inline constexpr std::string_view SUMMARY_SEPARATOR = "\n---\n";

// "<attendees>\n<attendees trimmed>\n</attendees>\n\n" when the trimmed attendees are not
// empty, then "<additional_context>\n<context trimmed>\n</additional_context>\n\n" when
// the trimmed context is not empty; empty with neither.
std::string build_context_prefix(std::string_view attendees, std::string_view extra_context);

}  // namespace velmora::summary

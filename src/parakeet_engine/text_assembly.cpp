/*
 * Turns token ids into text by joining their vocabulary entries and tidying the white space with
 * an ICU regular expression. The tidying works on UTF-16 and converts back to UTF-8 at the end;
 * when ICU reports an error, the joined text is returned as it was.
 */
#include "parakeet_engine/text_assembly.h"

#include <memory>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace velmora::parakeet_engine {

namespace {

// The compiled clean-up pattern, or null when it could not be compiled.
const icu::RegexPattern* clean_up_pattern() {
  // A static local is initialized once even when threads race here. A failed compilation is kept
  // as well: the pointer then stays null and is not tried again.
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(R"(\A\s|\s\B|(\s)\b)"), 0, status));
    if (U_FAILURE(status)) compiled.reset();
    return compiled;
  }();
  return pattern.get();
}

}  // namespace

std::string clean_up_transcript_text(std::string_view joined) {
  const icu::RegexPattern* pattern = clean_up_pattern();
  if (pattern == nullptr) return std::string(joined);
  icu::UnicodeString input =
      icu::UnicodeString::fromUTF8(icu::StringPiece(joined.data(), static_cast<int32_t>(joined.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
  if (U_FAILURE(status)) return std::string(joined);

  icu::UnicodeString output;
  int32_t copied = 0;
  // Copies the text between matches and decides what replaces each match. In " Hello , world" the
  // first space matches \A\s and goes, the one before the comma matches \s\B and goes, and the one
  // before "world" becomes a plain space: "Hello, world".
  while (matcher->find(status) && U_SUCCESS(status)) {
    int32_t start = matcher->start(status);
    int32_t end = matcher->end(status);
    // Group 1 belongs to the last alternative only; start(1) is -1 when another one matched, which
    // means removal.
    int32_t group_start = matcher->start(1, status);
    if (U_FAILURE(status)) return std::string(joined);
    output.append(input, copied, start - copied);
    if (group_start >= 0) output.append(static_cast<char16_t>(u' '));
    copied = end;
  }
  // An error also ends the loop, so the status must be checked before the tail is added.
  if (U_FAILURE(status)) return std::string(joined);
  output.append(input, copied, input.length() - copied);
  std::string out;
  output.toUTF8String(out);
  return out;
}

ParakeetTranscription assemble_transcription(std::span<const std::string> vocab,
                                             std::span<const std::int32_t> token_ids,
                                             std::span<const std::size_t> frames) {
  ParakeetTranscription out;
  out.tokens.reserve(token_ids.size());
  out.timestamps.reserve(token_ids.size());
  std::string joined;
  for (std::int32_t id : token_ids) {
    // A skipped id leaves tokens shorter than timestamps: three ids with one outside the
    // vocabulary give two tokens but three timestamps.
    if (id >= 0 && static_cast<std::size_t>(id) < vocab.size()) {
      out.tokens.push_back(vocab[static_cast<std::size_t>(id)]);
      joined += out.tokens.back();
    }
  }
  out.text = clean_up_transcript_text(joined);
  // Frame 25, for example, gives 25 * 0.08 = 2 seconds.
  for (std::size_t frame : frames) out.timestamps.push_back(static_cast<float>(frame) * FRAME_DURATION_SECONDS);
  return out;
}

}  // namespace velmora::parakeet_engine

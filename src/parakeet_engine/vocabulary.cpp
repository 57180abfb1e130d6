/*
 * Reads the token table in two passes: the first collects (token, id) pairs and the largest id,
 * the second fills a table of exactly that size. Knowing the largest id first lets an oversized
 * one be refused before anything is allocated for it. The pairs are views into the text, which
 * must stay alive until the table holds its own strings.
 */
#include "parakeet_engine/vocabulary.h"

#include <charconv>
#include <cstddef>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/unicode.h"

namespace velmora::parakeet_engine {

namespace {

constexpr std::string_view kSpaceMark = "\u2581";
// Real vocabularies have about 8,000 tokens; ids from here on are refused.
constexpr std::size_t kMaxTokenId = std::size_t{1} << 20;

// An unsigned decimal number, optionally preceded by "+", that fits std::size_t.
std::optional<std::size_t> parse_token_id(std::string_view text) {
  // from_chars takes no plus sign, so one is removed here: "+7" gives 7, while "++7" and "-1" are
  // refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // The end check refuses trailing characters such as "12a"; ec covers text without digits and
  // numbers too large for std::size_t.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The line without trailing white space (Unicode White_Space, as a text trim does).
std::string_view trim_end(std::string_view line) {
  std::string_view trimmed = core::trim_unicode_white_space(line);
  // Answered first because the pointer arithmetic below needs a trimmed view that points into
  // line.
  if (trimmed.empty()) return line.substr(0, 0);
  // Keep leading white space: only the end is trimmed.
  std::size_t end = static_cast<std::size_t>(trimmed.data() - line.data()) + trimmed.size();
  return line.substr(0, end);
}

// Compares bytes, which cannot match inside another character because UTF-8 sequences do not
// overlap. Near the end compare() shortens its range, so it does not read past the token.
std::string replace_space_marks(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  std::size_t at = 0;
  while (at < token.size()) {
    if (token.compare(at, kSpaceMark.size(), kSpaceMark) == 0) {
      out += ' ';
      at += kSpaceMark.size();
    } else {
      out += token[at++];
    }
  }
  return out;
}

}  // namespace

ParakeetResult<ParakeetVocabulary> parse_parakeet_vocabulary(std::string_view text) {
  std::vector<std::pair<std::string_view, std::size_t>> entries;
  std::optional<std::size_t> blank;
  std::size_t largest = 0;
  std::size_t start = 0;
  // With <=, text that ends in a line feed yields one last empty line, which has no space and is
  // skipped; start then passes size() and the loop ends.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim_end(text.substr(start, end - start));
    start = end + 1;

    std::size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    std::string_view token = line.substr(0, space);
    std::string_view rest = line.substr(space + 1);
    // Two spaces after the token make this piece empty, so such a line is skipped.
    std::string_view id_text = rest.substr(0, rest.find(' '));
    auto id = parse_token_id(id_text);
    if (!id) continue;
    if (token == "<blk>") blank = *id;
    entries.emplace_back(token, *id);
    if (*id > largest) largest = *id;
  }

  // An id far beyond any real vocabulary would make the table below exhaust memory.
  if (largest >= kMaxTokenId) {
    return std::unexpected(ParakeetError::io(fmt::format("vocabulary id {} is too large", largest)));
  }
  ParakeetVocabulary out;
  out.vocab.assign(largest + 1, std::string());
  // Filled in file order, which is what lets a later line with the same id win.
  for (const auto& [token, id] : entries) out.vocab[id] = replace_space_marks(token);
  if (!blank) return std::unexpected(ParakeetError::io("Missing <blk> token in vocabulary"));
  // The cast fits: the blank's id is also among the entries, so it is below 2^20.
  out.blank_idx = static_cast<std::int32_t>(*blank);
  return out;
}

ParakeetResult<ParakeetVocabulary> read_parakeet_vocabulary(const std::filesystem::path& folder) {
  auto read = core::read_whole_file(folder / "vocab.txt");
  if (!read) return std::unexpected(ParakeetError::io("cannot open " + (folder / "vocab.txt").string()));
  const std::string& text = *read;
  if (!core::is_valid_utf8(text)) return std::unexpected(ParakeetError::io("vocabulary is not UTF-8"));
  // The result owns its strings, so the file's text may go when this returns.
  return parse_parakeet_vocabulary(text);
}

}  // namespace velmora::parakeet_engine

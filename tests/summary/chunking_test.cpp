#include "summary/chunking.h"

#include "core/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace velmora::summary {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(Chunking, WorkedNumbers) {
  struct Case {
    std::uint64_t threshold, length, step;
  };
  // The step is L − 286, but never below half of L.
  const Case cases[] = {{7892, 21692, 21406}, {1748, 4138, 3852}, {301, 3, 2},  {400, 286, 143},
                        {401, 289, 145},      {650, 1000, 714},   {872, 1635, 1349}, {586, 818, 532}};
  for (const auto& c : cases) {
    const ChunkWindow window = chunk_window(c.threshold - kChunkReserveTokens);
    EXPECT_EQ(window.length, c.length) << c.threshold;
    EXPECT_EQ(window.step, c.step) << c.threshold;
  }
  EXPECT_EQ(tokens_to_characters(kChunkOverlapTokens), 286u);
  EXPECT_EQ(tokens_to_characters(UINT64_MAX), UINT64_MAX);
}

TEST(Chunking, EstimatesTokensPerCharacterRoundedUp) {
  const std::pair<std::size_t, std::uint64_t> cases[] = {
      {0, 0}, {1, 1}, {20, 7}, {22545, 7891}, {22546, 7892}, {22548, 7892}, {22549, 7893}};
  for (const auto& [characters, tokens] : cases) {
    EXPECT_EQ(estimate_tokens(std::string(characters, 'a')), tokens) << characters;
  }
  // Characters, not bytes: "é" is two bytes and counts once.
  EXPECT_EQ(estimate_tokens(repeat("\u00e9", 22546)), 7892u);
}

TEST(Chunking, NoChunksForEmptyTextOrZeroSize) {
  EXPECT_TRUE(split_into_chunks("", 100).empty());
  EXPECT_TRUE(split_into_chunks("some text", 0).empty());
}

TEST(Chunking, ShortTextIsOneChunk) {
  // Chunk size 200 tokens: L = 572 characters.
  const std::string exact(572, 'x');
  EXPECT_EQ(split_into_chunks(exact, 200), std::vector<std::string>{exact});
  EXPECT_EQ(split_into_chunks("tiny", 200), std::vector<std::string>{"tiny"});
  EXPECT_EQ(split_into_chunks(exact + "y", 200).size(), 2u);
}

TEST(Chunking, CutsAfterSentenceElseBlankElseWholeWindow) {
  // Chunk size 200 tokens: L = 572, S = 286.
  constexpr std::size_t L = 572, S = 286;
  // ". " ending 5 characters before the window's end, blanks earlier.
  std::string sentence = std::string(100, 'a') + " " + std::string(L - 100 - 1 - 7, 'b') + ". " +
                         std::string(5, 'c') + std::string(400, 'd');
  auto chunks = split_into_chunks(sentence, 200);
  ASSERT_GE(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], sentence.substr(0, L - 5));
  EXPECT_TRUE(chunks[0].ends_with(". "));

  // No ". " (a full stop without a blank does not count): the last blank.
  std::string blanks = std::string(300, 'a') + ".b" + " " + std::string(L, 'c');
  chunks = split_into_chunks(blanks, 200);
  EXPECT_EQ(chunks[0], std::string(300, 'a') + ".b ");

  // Other white space is no cut: one long word is taken whole.
  std::string word = std::string(200, 'a') + "\t\n" + std::string(2000, 'w');
  chunks = split_into_chunks(word, 200);
  EXPECT_EQ(chunks[0], word.substr(0, L));
  // Windows start every S characters wherever the previous one was cut; the last
  // reaches the end.
  ASSERT_EQ(chunks.size(), 7u);  // starts 0, 286, ..., 1716 (1716 + 572 >= 2202)
  EXPECT_EQ(chunks[1], word.substr(S, L));
  EXPECT_EQ(chunks.back(), word.substr(6 * S));
}

TEST(Chunking, ACutInTheWindowsFirstHalfIsNotTaken) {
  // The first window's only blank is early: cutting there would leave a tiny chunk, so
  // the window is taken whole; the next starts S characters on.
  std::string text = std::string(10, 'a') + " " + std::string(1000, 'b');
  auto chunks = split_into_chunks(text, 200);
  ASSERT_GE(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], text.substr(0, 572));
  EXPECT_EQ(chunks[1], text.substr(286, 572));

  // A sentence end in the first half gives way to a later blank.
  text = std::string(100, 'a') + ". " + std::string(300, 'b') + " " + std::string(1000, 'c');
  chunks = split_into_chunks(text, 200);
  EXPECT_EQ(chunks[0], text.substr(0, 403));
}

// Distinct text whatever the piece, so that each chunk is found at its one place.
std::string chunk_table_numbered_words(std::size_t characters, std::string_view sentence_end,
                                       std::size_t words_per_sentence, std::string_view separator = " ") {
  std::string text;
  for (std::size_t i = 0; text.size() < characters; ++i) {
    text += "w" + std::to_string(100000 + i);
    text += (i % words_per_sentence == words_per_sentence - 1) ? sentence_end : separator;
  }
  text.resize(characters);
  return text;
}

std::string chunk_table_timed_line(std::size_t i) {
  const std::size_t seconds = i * 7;
  std::string minutes = std::to_string(seconds / 60), rest = std::to_string(seconds % 60);
  if (minutes.size() < 2) minutes.insert(0, "0");
  if (rest.size() < 2) rest.insert(0, "0");
  return "[" + minutes + ":" + rest + "] Speaker " + std::to_string(i % 3) + ": item " + std::to_string(i) +
         " is agreed. Next we look at part " + std::to_string(i * 13) + ".\n";
}

// The transcripts of the table: timed lines of short sentences, sentences far longer than
// the overlap, no ". " at all, and no blank at all.
std::string chunk_table_timed_lines(std::size_t characters) {
  std::string text;
  for (std::size_t i = 0; text.size() < characters; ++i) {
    text += chunk_table_timed_line(i);
  }
  text.resize(characters);
  return text;
}

TEST(Chunking, EveryCharacterIsInAChunkAndChunksStayFewWhateverTheContext) {
  struct Transcript {
    const char* name;
    std::string text;
  };
  const Transcript transcripts[] = {
      {"timed lines", chunk_table_timed_lines(2999)},
      {"long timed lines", chunk_table_timed_lines(60000)},
      {"sentences longer than the overlap", chunk_table_numbered_words(20000, ". ", 60)},
      {"no sentence end", chunk_table_numbered_words(20000, " ", 1000)},
      {"no blank", chunk_table_numbered_words(20000, "", 1000, "")},
      {"one early sentence then words", "Hello. " + chunk_table_numbered_words(20000, " ", 1000)},
  };
  for (std::uint64_t context : {650u, 1000u, 2048u, 8192u}) {
    const std::uint64_t chunk_tokens = context - 2 * kChunkReserveTokens;  // threshold − reserve
    const std::uint64_t L = tokens_to_characters(chunk_tokens);
    for (const auto& t : transcripts) {
      SCOPED_TRACE(std::string(t.name) + ", context " + std::to_string(context));
      const std::uint64_t n = t.text.size();
      const auto chunks = split_into_chunks(t.text, chunk_tokens);
      ASSERT_FALSE(chunks.empty());
      EXPECT_LE(chunks.size(), 2 * n / L + 1);
      // Each chunk is a piece of the text; the next begins no later than this one ends.
      std::size_t covered = 0, previous_start = 0;
      for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_LE(chunks[i].size(), L) << "chunk " << i;
        const std::size_t at = i == 0 ? 0 : t.text.find(chunks[i], previous_start + 1);
        ASSERT_NE(at, std::string::npos) << "chunk " << i;
        ASSERT_EQ(t.text.compare(at, chunks[i].size(), chunks[i]), 0) << "chunk " << i;
        ASSERT_LE(at, covered) << "a gap before chunk " << i;
        covered = std::max(covered, at + chunks[i].size());
        previous_start = at;
      }
      EXPECT_EQ(covered, n);
      EXPECT_EQ(chunks.back(), t.text.substr(previous_start));
    }
  }
}

TEST(Chunking, MultiByteTextIsCutLikeAsciiOfTheSameLength) {
  // The same layout in one-byte and in two-, three- and four-byte characters.
  const std::size_t words = 400;
  for (std::string_view letter : {"\u00e9", "\u4e2d", "\U0001F600"}) {
    std::string ascii, wide;
    for (std::size_t i = 0; i < words; ++i) {
      const std::size_t length = 3 + i % 7;
      ascii += std::string(length, 'e') + (i % 11 == 10 ? ". " : " ");
      wide += repeat(letter, length) + (i % 11 == 10 ? ". " : " ");
    }
    const auto a = split_into_chunks(ascii, 200);
    const auto w = split_into_chunks(wide, 200);
    ASSERT_EQ(a.size(), w.size()) << letter;
    ASSERT_GT(a.size(), 3u);
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(core::code_point_count(w[i]), a[i].size()) << letter << " chunk " << i;
      EXPECT_EQ(w[i].ends_with(". "), a[i].ends_with(". ")) << letter << " chunk " << i;
    }
  }
}

TEST(Chunking, ThresholdOf7892CutsALongTranscriptInTwo) {
  // 30000 characters with a sentence every 50: L = 21692, S = 21406.
  std::string text;
  while (text.size() < 30000) text += std::string(48, 'z') + ". ";
  text.resize(30000);
  auto chunks = split_into_chunks(text, 7892 - kChunkReserveTokens);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].size(), 21650u);  // after the last ". " before 21692
  EXPECT_EQ(chunks[1], text.substr(21406));
}

}  // namespace
}  // namespace velmora::summary

// Joining token texts and tidying the result.
#include <gtest/gtest.h>

#include <array>

#include "parakeet_engine/text_assembly.h"

namespace velmora::parakeet_engine {
namespace {

TEST(TranscriptCleanUp, SpacesByUnicodeWordBoundaries) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" Hello world , again", "Hello world, again"},
      {"a  b", "a b"},
      {"end .", "end."},
      {"trailing ", "trailing"},
      {" Hallo \xc3\xbc" "ber", "Hallo \xc3\xbc" "ber"},          // ü is a word character
      {"a\xc2\xa0" "b", "a b"},                                   // no-break space becomes a plain space
      {"\t\tx", " x"},                                            // only the very first is dropped
      {"", ""},
      {"<unk> hello", "<unk> hello"},
      {"x \xe3\x80\x82", "x\xe3\x80\x82"},                        // before the ideographic full stop
  };
  for (const auto& [joined, clean] : cases) EXPECT_EQ(clean_up_transcript_text(joined), clean) << joined;
}

TEST(TranscriptAssembly, TokenTextsTimestampsAndIdsOutsideTheVocabulary) {
  const std::array<std::string, 3> vocab = {"<unk>", " hi", " ,"};
  const std::array<std::int32_t, 4> ids = {1, 7, 2, 0};
  const std::array<std::size_t, 4> frames = {0, 1, 25, 25};
  auto out = assemble_transcription(vocab, ids, frames);
  EXPECT_EQ(out.text, "hi,<unk>");
  EXPECT_EQ(out.tokens, (std::vector<std::string>{" hi", " ,", "<unk>"}));
  EXPECT_EQ(out.timestamps, (std::vector<float>{0.0f, 0.08f, 2.0f, 2.0f}));
}

}  // namespace
}  // namespace velmora::parakeet_engine

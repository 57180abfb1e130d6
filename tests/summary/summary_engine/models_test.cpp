/*
 * Pins down the built-in catalogue: the values and order of its models, lookup by exact name, and
 * the chat template of each family. The same definitions feed the requests sent to the helper, so
 * a changed number or stop token here changes how a model is run. The last test swaps the
 * process-wide manifest to show that a catalogue model missing from it ends the program, and it
 * must put the embedded manifest back afterwards.
 */
#include "summary/summary_engine/models.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "models/manifest.h"

namespace velmora::summary_engine {
namespace {

TEST(BuiltinModelCatalogue, ListsTheFourModelsInOrderWithTheirValues) {
  // The fields are given by position. After the stop tokens come temperature, top_k and top_p, and
  // after the description the context size, the layer count and kv_per_1k_gb. Several neighbours
  // are plain numbers, so a swapped pair would still compile.
  const BuiltinModelDefinition expected[] = {
      {"gemma4:e2b", "Gemma 4 E2B (Compact)", "gemma-4-E2B-it-qat-UD-Q4_K_XL.gguf", "gemma4", {"<turn|>"}, 1.0f, 64,
       0.95f, "Smarter summaries in ~2.5GB (Gemma 4, 2.3B effective). Requires ~3.5GB RAM.", 32768, 35, 0.025f},
      {"gemma4:e4b", "Gemma 4 E4B (Smartest)", "gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf", "gemma4", {"<turn|>"}, 1.0f, 64,
       0.95f, "Highest quality summaries (Gemma 4, 4.5B effective). Requires ~6GB RAM.", 32768, 42, 0.065f},
      {"gemma3:1b", "Gemma 3 1B (Fast)", "gemma-3-1b-it-Q8_0.gguf", "gemma3", {"<end_of_turn>"}, 1.0f, 64, 0.95f,
       "Fastest model. Runs on any hardware with ~1GB RAM. Good for quick summaries.", 32768, 26, 0.12f},
      {"gemma3:4b", "Gemma 3 4B (Balanced)", "gemma-3-4b-it-Q4_K_M.gguf", "gemma3", {"<end_of_turn>"}, 1.0f, 64,
       0.95f, "Balanced model. Great quality/speed trade-off. Requires ~3.5GB RAM.", 32768, 35, 0.15f},
  };
  auto catalogue = built_in_model_catalogue();
  ASSERT_EQ(catalogue.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(catalogue[i], expected[i]) << expected[i].name;
    EXPECT_EQ(find_builtin_model(expected[i].name), expected[i]) << expected[i].name;
  }
}

TEST(BuiltinModelCatalogue, FindsOnlyTheExactName) {
  // These near misses rule out trimming, case folding and prefix matching. The empty name finds
  // nothing either.
  for (const char* name : {"Gemma3:4b", "gemma3:4b ", " gemma3:4b", "gemma3", "gemma3:4", "GEMMA3:4B", ""}) {
    EXPECT_FALSE(find_builtin_model(name).has_value()) << "'" << name << "'";
  }
  EXPECT_EQ(find_builtin_model("gemma4:e4b")->stop_tokens, std::vector<std::string>{"<turn|>"});
}

// Gemma 4 has a system turn of its own, while the Gemma 3 text puts the system prompt into a first
// user turn. Both end with an opened model turn for the reply to continue, and the marker that
// closes a turn is the family's stop token.
TEST(BuiltinModelCatalogue, ChatTemplatesOfTheTwoFamilies) {
  auto gemma4 = prompt_template_text("gemma4");
  auto gemma3 = prompt_template_text("gemma3");
  ASSERT_TRUE(gemma4 && gemma3);
  EXPECT_EQ(gemma4->size(), 83u);
  EXPECT_EQ(*gemma4, "<|turn>system\n{system_prompt}<turn|>\n<|turn>user\n{user_prompt}<turn|>\n<|turn>model\n");
  EXPECT_EQ(gemma3->size(), 117u);
  EXPECT_EQ(*gemma3,
            "<start_of_turn>user\n{system_prompt}<end_of_turn>\n<start_of_turn>user\n{user_prompt}<end_of_turn>\n"
            "<start_of_turn>model\n");
  EXPECT_FALSE(prompt_template_text("gemma2").has_value());
  EXPECT_FALSE(prompt_template_text("Gemma3").has_value());
}

TEST(BuiltinModelCatalogueDeathTest, AManifestWithoutACatalogueModelIsADefectiveBuild) {
  auto manifest = core::parse_json(models::embedded_manifest_text());
  ASSERT_TRUE(manifest.has_value());
  auto& list = (*manifest)["models"];
  for (std::size_t i = 0; i < list.size(); ++i) {
    // After an erase the next entry moves into slot i and is skipped, which does no harm as long
    // as the name occurs once.
    if (list[i]["name"] == "gemma3:4b") list.erase(i);
  }
  models::replace_checked_in_manifest_for_tests(core::dump_json(*manifest));
  // The exit happens in a child process, so code 101 and the message are checked there while this
  // process carries on with the replaced manifest still installed.
  EXPECT_EXIT(built_in_model_catalogue(), ::testing::ExitedWithCode(101),
              "checked-in model manifest is missing 'gemma3:4b': Model integrity verification failed: model "
              "'gemma3:4b' is absent from the manifest");
  models::replace_checked_in_manifest_for_tests(std::string(models::embedded_manifest_text()));
}

}  // namespace
}  // namespace velmora::summary_engine

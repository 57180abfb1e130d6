// `model_artifact_files` through velmora-testhost, as the pages call it.
#include <gtest/gtest.h>

#include "core/json.h"
#include "models/manifest.h"
#include "support/testhost.h"

namespace velmora {
namespace {

// Uses the lookup in this process as the reference for what the command answers.
TEST(ModelArtifactFilesCommand, AnswersTheManifestFilesOrTheLookupError) {
  velmora::testing::TestHost host;
  auto v3 = models::lookup_manifest_model("parakeet-tdt-0.6b-v3-int8");
  ASSERT_TRUE(v3.has_value());

  core::Json answer = host.invoke("main", "model_artifact_files", {{"modelName", "parakeet-tdt-0.6b-v3-int8"}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  // Stops the test on a wrong count, so the indexing up to 3 below stays within the answer.
  ASSERT_EQ(answer["ok"].size(), 4u);
  // Compared as text, which also pins the key names and shows that digest and format are not
  // passed on.
  EXPECT_EQ(core::dump_json(answer["ok"][0]),
            R"({"filename":"encoder-model.int8.onnx","size_bytes":652183999,"url":")" + v3->files[0].url + R"("})");
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(answer["ok"][i]["filename"], v3->files[i].filename);

  // The files are listed even though this model's digest is unpublished.
  answer = host.invoke("main", "model_artifact_files", {{"modelName", "gemma3:1b"}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  ASSERT_EQ(answer["ok"].size(), 1u);
  EXPECT_EQ(answer["ok"][0]["filename"], "gemma-3-1b-it-Q8_0.gguf");
  EXPECT_EQ(answer["ok"][0]["size_bytes"], 1069306400u);

  // The capital G makes the lookup miss, and its error text arrives unchanged under `err`.
  EXPECT_EQ(host.invoke("main", "model_artifact_files", {{"modelName", "Gemma3:1b"}}),
            (core::Json{{"err", "Model integrity verification failed: model 'Gemma3:1b' is absent from the manifest"}}));
  // Without arguments the call fails on the missing key, before any model is looked up.
  EXPECT_EQ(host.invoke("main", "model_artifact_files"),
            (core::Json{{"err", "invalid args `modelName` for command `model_artifact_files`: command "
                                "model_artifact_files missing required key modelName"}}));
}

}  // namespace
}  // namespace velmora

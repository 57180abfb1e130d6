/*
 * Checks when resolve_verified_model_path hashes a model file and when it relies on an earlier
 * result. A verifier that counts its calls is passed in, so each test reads the cost of a call
 * from the counter. Two memories can spare the hash: the one of the process, which tests clear
 * with forget_verified_models_for_tests, and the .integrity-cache.json file beside the models. The
 * remaining tests cover files that change during the hash and failures, which must not be
 * remembered.
 */
#include "summary/summary_engine/model_check.h"

#include <gtest/gtest.h>

#include "models/verification_cache.h"
#include "summary/summary_engine/model_fixture.h"

namespace velmora::summary_engine {
namespace {

using namespace testing;

TEST(ModelCheck, HashesAFileOnceAndThenTrustsItWhileItIsUnchanged) {
  ModelFolder folder;
  CountingVerifier counting;
  for (int call = 0; call < 3; ++call) {
    auto verified = resolve_verified_model_path(folder.data_dir(), "gemma3:1b", counting.verifier());
    ASSERT_TRUE(verified.has_value()) << verified.error();
    EXPECT_EQ(verified->path, folder.data_dir() / "models" / "summary" / "gemma-3-1b-it-Q8_0.gguf");
    EXPECT_EQ(verified->model, *find_builtin_model("gemma3:1b"));
  }
  EXPECT_EQ(counting.calls, 1);

  // Touched without a change of content: both fast paths miss, the hash passes again.
  auto path = folder.path_of("gemma3:1b");
  // Setting the time two seconds ahead makes the change visible whatever the file system's time
  // resolution. The hash that follows records the new time, so the counter goes from 1 to 2 and
  // stays there on the next call.
  fs::last_write_time(path, fs::last_write_time(path) + 2s);
  ASSERT_TRUE(resolve_verified_model_path(folder.data_dir(), "gemma3:1b", counting.verifier()).has_value());
  EXPECT_EQ(counting.calls, 2);
  ASSERT_TRUE(resolve_verified_model_path(folder.data_dir(), "gemma3:1b", counting.verifier()).has_value());
  EXPECT_EQ(counting.calls, 2);
}

// The fingerprint has to agree in length, modification time and digest, and has to stand under the
// model's own key. Each row after the first spoils exactly one of these and must cost one hash.
TEST(ModelCheck, TrustsTheFoldersFingerprintOnlyWhenItMatchesTheFileAndTheManifest) {
  ModelFolder folder;
  auto path = folder.path_of("gemma4:e2b");
  auto facts = models::query_file_facts(path);
  ASSERT_TRUE(facts && facts->modified);
  std::string digest = models::testing::sha256_hex(folder.bytes_of("gemma4:e2b"));
  struct Case {
    const char* what;
    models::VerifiedFingerprint fingerprint;
    const char* key;
    int hashes;
  };
  const Case cases[] = {
      {"matching", {facts->length, *facts->modified, digest}, "gemma4:e2b", 0},
      {"other size", {facts->length + 1, *facts->modified, digest}, "gemma4:e2b", 1},
      {"other time", {facts->length, *facts->modified + 1ns, digest}, "gemma4:e2b", 1},
      {"other digest", {facts->length, *facts->modified, std::string(64, 'a')}, "gemma4:e2b", 1},
      {"other key", {facts->length, *facts->modified, digest}, "gemma4:e4b", 1},
  };
  for (const auto& c : cases) {
    // Without this the process would still remember the file from the previous row, and no row
    // after the first success would consult the cache file.
    forget_verified_models_for_tests();
    auto document = models::serialize_verification_cache({{c.key, c.fingerprint}});
    ASSERT_TRUE(document.has_value());
    write_file(path.parent_path() / ".integrity-cache.json", *document);
    CountingVerifier counting;
    ASSERT_TRUE(resolve_verified_model_path(folder.data_dir(), "gemma4:e2b", counting.verifier()).has_value())
        << c.what;
    EXPECT_EQ(counting.calls, c.hashes) << c.what;
    // The second call takes the process's own memory.
    ASSERT_TRUE(resolve_verified_model_path(folder.data_dir(), "gemma4:e2b", counting.verifier()).has_value());
    EXPECT_EQ(counting.calls, c.hashes) << c.what;
  }
  // An unreadable cache file only costs a hash.
  forget_verified_models_for_tests();
  write_file(path.parent_path() / ".integrity-cache.json", "{not json");
  CountingVerifier counting;
  ASSERT_TRUE(resolve_verified_model_path(folder.data_dir(), "gemma4:e2b", counting.verifier()).has_value());
  EXPECT_EQ(counting.calls, 1);
}

TEST(ModelCheck, AFileReplacedWhileItIsHashedFailsAndIsCheckedAfreshNextTime) {
  ModelFolder folder;
  CountingVerifier counting;
  // The rewritten bytes are the right ones, so the digest matches and only the changed file facts
  // can make the call fail.
  counting.before_check = [&](const fs::path& path) {
    if (counting.calls == 1) write_file(path, folder.bytes_of("gemma3:4b"));  // intact, but a new file
    fs::last_write_time(path, fs::last_write_time(path) + 5s);
  };
  auto first = resolve_verified_model_path(folder.data_dir(), "gemma3:4b", counting.verifier());
  EXPECT_EQ(shown(first), "error: Model integrity verification failed: model changed while it was being verified");
  // The hook moves the time on each check, so it has to go before the file can hold still for a
  // successful call.
  counting.before_check = nullptr;
  EXPECT_TRUE(resolve_verified_model_path(folder.data_dir(), "gemma3:4b", counting.verifier()).has_value());
  EXPECT_EQ(counting.calls, 2);
}

TEST(ModelCheck, FailuresNameTheirCauseAndLeaveNothingRemembered) {
  struct Case {
    const char* what;
    const char* model;
    std::function<void(ModelFolder&)> prepare;
    std::string error;  // "{path}" stands for the model's file
  };
  const std::vector<Case> cases = {
      {"unknown model", "gemma3:12b", nullptr, "Unknown model: gemma3:12b"},
      {"name in another case", "Gemma3:1b", nullptr, "Unknown model: Gemma3:1b"},
      {"missing file", "gemma3:1b", [](ModelFolder& f) { fs::remove(f.path_of("gemma3:1b")); },
       "Model file not found: {path}. Please download the model 'gemma3:1b' first."},
      {"altered content", "gemma3:1b",
       [](ModelFolder& f) {
         // Flipping one bit keeps the length, so the size check passes and the digest has to find
         // the damage.
         std::string bytes = f.bytes_of("gemma3:1b");
         bytes[100] ^= 1;
         write_file(f.path_of("gemma3:1b"), bytes);
       },
       "Model integrity verification failed: SHA-256 mismatch for 'gemma-3-1b-it-Q8_0.gguf'"},
      {"cut short", "gemma4:e4b",
       [](ModelFolder& f) { write_file(f.path_of("gemma4:e4b"), f.bytes_of("gemma4:e4b").substr(0, 1000)); },
       "Model integrity verification failed: 'gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf' is 1000 bytes; expected exactly "
       "4098 bytes"},
  };
  for (const auto& c : cases) {
    ModelFolder folder;
    if (c.prepare) c.prepare(folder);
    CountingVerifier counting;
    auto result = resolve_verified_model_path(folder.data_dir(), c.model, counting.verifier());
    std::string expected = c.error;
    // The model's path is looked up only for texts that hold the placeholder, so names outside the
    // catalogue never reach path_of.
    if (auto at = expected.find("{path}"); at != std::string::npos) {
      expected.replace(at, 6, folder.path_of(c.model).string());
    }
    EXPECT_EQ(shown(result), "error: " + expected) << c.what;
    int hashes = counting.calls;
    EXPECT_FALSE(resolve_verified_model_path(folder.data_dir(), c.model, counting.verifier()).has_value()) << c.what;
    // Cases that fail before the verifier is called have no count to compare. For the others a
    // second call must hash again, 1 becoming 2; an unchanged counter would mean that the failure
    // came from memory.
    if (hashes > 0) {
      EXPECT_EQ(counting.calls, hashes + 1) << c.what << ": a failure was remembered";
    }
  }
}

}  // namespace
}  // namespace velmora::summary_engine

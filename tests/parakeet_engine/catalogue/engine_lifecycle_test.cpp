// Creating the engine: its models folder, the process slot and the start-up task.
#include <gtest/gtest.h>

#include <cstdlib>

#include "audio/log_capture.h"
#include "models/verification_cache.h"
#include "parakeet_engine/catalogue/engine.h"
#include "parakeet_engine/standin_support.h"

namespace velmora::parakeet_engine {
namespace {

using namespace testing;

// Sets environment variables for one test and puts the old values back.
class EnvironmentOverride {
 public:
  // A null value unsets the variable. The old value is saved before anything changes.
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // An unset variable is kept as nullopt, apart from one set to empty text. The old text is
    // copied because a later setenv may invalidate the pointer getenv returned.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvironmentOverride() {
    // Undone newest first: if a name went from A to B to C, the saved values are A then B, and
    // only the reverse order ends on A again.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(EngineCreation, ConfiguredFolderAndASecondCallKeepsTheFirstEngine) {
  ProcessSlots slots;
  velmora::testing::TempDir dir;
  velmora::testing::LogCapture capture;
  // Setting up creates the models folder below the given one; the engine later adds its own
  // parakeet folder below that.
  set_up_configured_models_dir(dir.path() / "data");
  EXPECT_TRUE(fs::is_directory(dir.path() / "data" / "models"));
  EXPECT_EQ(configured_models_dir(), std::optional<fs::path>(dir.path() / "data" / "models"));

  ASSERT_TRUE(init_parakeet_engine().has_value());
  auto engine = current_parakeet_engine();
  ASSERT_NE(engine, nullptr);
  const fs::path expected = dir.path() / "data" / "models" / "parakeet";
  EXPECT_EQ(engine->models_dir, expected);
  EXPECT_TRUE(fs::is_directory(expected));
  EXPECT_EQ(engine->verification_cache->models_dir(), expected);
  // Flushed before counting, so that lines still on their way to the capture are not missed.
  log::flush();
  EXPECT_EQ(capture.count("INFO", "app_lib",
                          "Parakeet models directory set to: " + (dir.path() / "data" / "models").string()),
            1u);
  EXPECT_EQ(capture.count("INFO", "app_lib::parakeet_engine::parakeet_engine",
                          "ParakeetEngine using models directory: " + expected.string()),
            1u);

  // The setting is cleared so that the other folder can be configured. The second creation still
  // succeeds but hands back the first engine, and the absent parakeet folder shows that it did not
  // prepare the new place.
  reset_configured_models_dir_for_tests();
  set_up_configured_models_dir(dir.path() / "other");
  ASSERT_TRUE(init_parakeet_engine().has_value());
  EXPECT_EQ(current_parakeet_engine(), engine);
  EXPECT_FALSE(fs::exists(dir.path() / "other" / "models" / "parakeet"));
}

TEST(EngineCreation, WithoutConfiguredFolderUsesTheUserDataFolder) {
  ProcessSlots slots;
  velmora::testing::TempDir dir;
  EnvironmentOverride env;
  env.set("HOME", (dir.path() / "home").c_str());
  // With both variables set this one wins over HOME, as the expected path below shows.
  env.set("XDG_DATA_HOME", (dir.path() / "xdg").c_str());
  ASSERT_TRUE(init_parakeet_engine().has_value());
  const fs::path expected = dir.path() / "xdg" / "Velmora" / "models" / "parakeet";
  EXPECT_EQ(current_parakeet_engine()->models_dir, expected);
  EXPECT_TRUE(fs::is_directory(expected));
}

TEST(EngineCreation, LoadsTheFoldersVerificationCache) {
  ProcessSlots slots;
  velmora::testing::TempDir dir;
  set_up_configured_models_dir(dir.path());
  models::FingerprintMap entries;
  // Keys are the model name, a slash and the file name. No vocab.txt is written here, so the equal
  // snapshot at the end shows that loading keeps entries without comparing them with the disk.
  entries["parakeet-tdt-0.6b-v3-int8/vocab.txt"] = {76, models::FileTime(std::chrono::seconds(1700000000)),
                                                    std::string(64, 'a')};
  auto document = models::serialize_verification_cache(entries);
  ASSERT_TRUE(document.has_value());
  // The cache has to be on disk before the engine is created, because this test asks for no reload
  // afterwards.
  velmora::testing::write_file(dir.path() / "models" / "parakeet" / ".integrity-cache.json", *document);
  ASSERT_TRUE(init_parakeet_engine().has_value());
  EXPECT_EQ(current_parakeet_engine()->verification_cache->snapshot(), entries);
}

TEST(EngineCreation, FailuresLeaveTheSlotEmptyAndTheStartupTaskLogsThem) {
  ProcessSlots slots;
  velmora::testing::TempDir dir;
  EnvironmentOverride env;
  // Both variables have to go: either one would give the engine a data folder to work in.
  env.set("HOME", nullptr);
  env.set("XDG_DATA_HOME", nullptr);
  velmora::testing::LogCapture capture;
  EXPECT_EQ(init_parakeet_engine().error(),
            "Failed to initialize Parakeet engine: Could not find system data directory");
  EXPECT_EQ(current_parakeet_engine(), nullptr);

  core::Runtime runtime;
  // The start-up task itself succeeds even though no engine was made; the failure only reaches the
  // log, with the start-up prefix put in front of the creation error.
  ASSERT_TRUE(init_parakeet_on_startup(runtime).wait().has_value());
  log::flush();
  EXPECT_EQ(capture.count("ERROR", "app_lib",
                          "Failed to initialize Parakeet engine on startup: Failed to initialize Parakeet engine: "
                          "Could not find system data directory"),
            1u);

  // A file where the models folder should be.
  velmora::testing::write_file(dir.path() / "models", "not a folder");
  set_up_configured_models_dir(dir.path());
  auto made = init_parakeet_engine();
  ASSERT_FALSE(made.has_value());
  // Whatever reason follows the prefix, the slot has to stay empty.
  EXPECT_TRUE(made.error().starts_with("Failed to initialize Parakeet engine: ")) << made.error();
  EXPECT_EQ(current_parakeet_engine(), nullptr);
}

TEST(ModelsFolderSetUp, UncreatableFolderIsLoggedAndLeftUnset) {
  ProcessSlots slots;
  velmora::testing::TempDir dir;
  // With a file at this path, no models folder can be created below it.
  velmora::testing::write_file(dir.path() / "data", "a file, not a folder");
  velmora::testing::LogCapture capture;
  set_up_configured_models_dir(dir.path() / "data");
  EXPECT_FALSE(configured_models_dir().has_value());
  set_up_configured_models_dir("");
  EXPECT_FALSE(configured_models_dir().has_value());
  log::flush();
  // One error for each of the two calls; neither is reported to the caller, which only sees that
  // no folder is configured.
  EXPECT_EQ(capture.count("ERROR", "app_lib", "Failed to create models directory: "), 2u);
}

}  // namespace
}  // namespace velmora::parakeet_engine

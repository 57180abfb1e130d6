// The built-in model manager against real files: the inventory, readiness checks and
// deletion, with a test manifest of small GGUF files.
#include "summary/summary_engine/model_manager.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "models/verification_cache.h"
#include "summary/summary_engine/model_host_fixture.h"
#include "summary/summary_engine/model_manager_setup.h"
#include "support/gate.h"

namespace velmora::summary_engine {
namespace {

using namespace testing;
using models::testing::LogCapture;

// Gives the status as its serialized JSON, so one comparison covers the type tag and its fields
// together. A name the manager doesn't know gives "<absent>", which can't be confused with a
// status because those are JSON objects.
std::string manager_status_of(const ModelManager& manager, const std::string& name) {
  auto info = manager.get_model_info(name);
  return info ? core::dump_json(core::Json(info->status)) : "<absent>";
}

// Rewrites a byte in the middle of `path` and puts its modification time back, so that
// only a read of the content can tell.
void alter_keeping_size_and_time(const fs::path& path) {
  // The time has to be read before the write, because writing the file sets a new one.
  auto time = fs::last_write_time(path);
  std::string bytes = read_file(path);
  // XOR with a non-zero value changes the byte whatever it was, and the length stays the same. The
  // file must not be empty, or there is no middle byte to change.
  bytes[bytes.size() / 2] ^= 0x5a;
  write_file(path, bytes);
  fs::last_write_time(path, time);
}

TEST(ModelInventory, AnEmptyFolderListsEveryModelAsNotDownloadedWhereItsFileBelongs) {
  ModelWorld world;
  auto manager = world.make_manager();
  ASSERT_TRUE(manager);
  EXPECT_TRUE(fs::is_directory(world.models_dir()));
  auto models = manager->list_models();
  ASSERT_EQ(models.size(), 4u);
  for (const auto& name : kCatalogueNames) {
    auto info = manager->get_model_info(name);
    ASSERT_TRUE(info) << name;
    EXPECT_EQ(info->status, ModelStatus::not_downloaded()) << name;
    EXPECT_EQ(info->path, world.file_of(name));
    // The test files are far smaller than a MiB, so a size rounded down would show as 0 here.
    EXPECT_EQ(info->size_mb, 1u) << "a few kB round up to one MiB";
  }
  auto info = manager->get_model_info("gemma3:1b");
  // The first piece needs the J delimiter because "(Fast)" is followed by a quote, and that pair
  // would end a plain raw string. The path is inserted without escaping, so the comparison holds
  // only while the test folder's path has no character that JSON escapes.
  const std::string expected =
      R"J({"name":"gemma3:1b","display_name":"Gemma 3 1B (Fast)","status":{"type":"not_downloaded"},"path":")J" +
      world.file_of("gemma3:1b").string() +
      R"(","size_mb":1,"context_size":32768,"description":"Fastest model. Runs on any hardware with ~1GB )"
      R"(RAM. Good for quick summaries.","gguf_file":"gemma-3-1b-it-Q8_0.gguf"})";
  EXPECT_EQ(core::dump_json(core::Json(*info)), expected);
  // A family name without its tag is no match: the lookup takes the full name, not a prefix.
  EXPECT_FALSE(manager->get_model_info("gemma3").has_value());
}

TEST(ModelInventory, StatusesAndSizesAsThePagesSeeThem) {
  struct Case {
    ModelStatus status;
    const char* json;
  };
  // The progress and the two sizes stand beside the type tag in the same object. A failure is the
  // odd one: its type reads "error" and its text sits under a capitalised "Error" key, so both
  // spellings are part of what the pages depend on.
  const Case cases[] = {
      {ModelStatus::not_downloaded(), R"({"type":"not_downloaded"})"},
      {ModelStatus::downloading(42), R"({"type":"downloading","progress":42})"},
      {ModelStatus::available(), R"({"type":"available"})"},
      {ModelStatus::corrupted(10, 1069306400), R"({"type":"corrupted","file_size":10,"expected_min_size":1069306400})"},
      {ModelStatus::failed("Model download timed out"), R"({"type":"error","Error":"Model download timed out"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::dump_json(core::Json(c.status)), c.json);

  // One byte over a full MiB already counts as the next one: 1,048,577 gives 2. The last pair is
  // 1,069,306,400 / 1,048,576 = 1019.77, which becomes 1020. Zero stays 0.
  const std::pair<std::uint64_t, std::uint64_t> sizes[] = {
      {0, 0}, {1, 1}, {1'048'576, 1}, {1'048'577, 2}, {1'069'306'400, 1020}};
  for (auto [bytes, mib] : sizes) EXPECT_EQ(size_in_mib_rounded_up(bytes), mib) << bytes;
}

TEST(ModelInventory, AWrongFileIsCorruptedAndTheRestIsCheckedAsUsual) {
  ModelWorld world;
  world.place("gemma4:e2b");
  write_file(world.file_of("gemma3:1b"), "GGUF but not the right bytes");
  // Capturing starts before the manager is made, because the warning checked below is logged while
  // creation verifies the folder.
  LogCapture logs;
  auto manager = world.make_manager();
  ASSERT_TRUE(manager);
  EXPECT_EQ(manager_status_of(*manager, "gemma4:e2b"), R"({"type":"available"})");
  // The wrong text is 28 bytes long, and the expected minimum is the length of the right content.
  // The doubled braces are fmt's way of writing literal ones.
  EXPECT_EQ(manager_status_of(*manager, "gemma3:1b"),
            fmt::format(R"({{"type":"corrupted","file_size":28,"expected_min_size":{}}})",
                        world.bytes_of("gemma3:1b").size()));
  EXPECT_EQ(manager_status_of(*manager, "gemma3:4b"), R"({"type":"not_downloaded"})");
  EXPECT_TRUE(logs.contains("Built-in model 'gemma3:1b' failed integrity verification: Model integrity verification failed"));
  EXPECT_EQ(read_file(world.file_of("gemma3:1b")), "GGUF but not the right bytes") << "the file stays as it is";
}

TEST(ModelInventory, AnUnchangedFileIsTrustedFromItsFingerprintWithoutReadingIt) {
  ModelWorld world;
  world.place("gemma3:4b");
  // Creation reads the file once and records its fingerprint, which the refresh further down
  // relies on.
  auto manager = world.make_manager();
  ASSERT_TRUE(manager);
  ASSERT_EQ(manager_status_of(*manager, "gemma3:4b"), R"({"type":"available"})");
  auto first = manager->list_models();

  // The content is now wrong while size and modification time still match the fingerprint. From
  // here on, "available" can only come from the fingerprint, and any real read would report
  // "corrupted".
  alter_keeping_size_and_time(world.file_of("gemma3:4b"));
  ASSERT_TRUE(manager->verify_builtin_inventory());
  auto second = manager->list_models();
  EXPECT_EQ(first, second) << "a refresh that read the file would have found it altered";

  // A new manager (the next start) loads the folder's fingerprints and trusts them too.
  auto next = world.make_manager();
  ASSERT_TRUE(next);
  EXPECT_EQ(manager_status_of(*next, "gemma3:4b"), R"({"type":"available"})");
  // A changed modification time makes the file be read again.
  fs::last_write_time(world.file_of("gemma3:4b"), fs::last_write_time(world.file_of("gemma3:4b")) + 1s);
  // The bytes have been wrong since the alteration above. Moving the time by a second breaks the
  // match with the fingerprint, so this refresh reads the file and finds out.
  ASSERT_TRUE(next->verify_builtin_inventory());
  // The two managers share the folder but not their tables: the refresh ran on `next`, so the
  // first one still answers from its last check.
  EXPECT_EQ(manager->get_model_info("gemma3:4b")->status.kind, ModelStatus::Kind::Available) << "the old table";
  EXPECT_EQ(next->get_model_info("gemma3:4b")->status.kind, ModelStatus::Kind::Corrupted);
}

TEST(ModelInventory, AManifestEntryThatIsNotOneGgufFileFailsTheInventoryAndKeepsTheTable) {
  ModelWorld world;
  world.place("gemma3:1b");
  auto manager = world.make_manager();
  ASSERT_TRUE(manager);
  auto before = manager->list_models();
  // The manifest is swapped after the manager was made, so creation succeeds and only the later
  // refresh meets the entry of the wrong kind.
  install_test_manifest({}, [](core::Json& manifest) {
    for (auto& entry : manifest["models"]) {
      if (entry["name"] == "gemma3:4b") entry["kind"] = "parakeet";
    }
  });
  auto result = manager->verify_builtin_inventory();
  EXPECT_EQ(shown(result), "error: Model integrity verification failed: 'gemma3:4b' is not a single GGUF artifact");
  // gemma3:1b was available before, so an equal list shows that the failed refresh neither cleared
  // nor partly rewrote the table.
  EXPECT_EQ(manager->list_models(), before);
}

TEST(ModelInventory, AFolderThatCannotBeMadeFailsTheInitialisation) {
  ModelWorld world;
  // A regular file at data/models makes it impossible to create a folder of that name or anything
  // below it.
  write_file(world.root() / "data" / "models", "a file where the folder belongs");
  auto made = make_model_manager(world.root() / "data", world.options());
  ASSERT_FALSE(made.has_value());
  // The text comes from the failing folder creation, so only its presence is checked and not its
  // wording.
  EXPECT_FALSE(made.error().empty());
}

TEST(ModelReadiness, FollowsTheFileOnDisk) {
  ModelWorld world;
  auto manager = world.make_manager();
  ASSERT_TRUE(manager);
  // An unknown name is simply not ready, even with a refresh. It is no error.
  EXPECT_FALSE(manager->is_model_ready("gemma9:1b", true));

  // Copied by hand: unseen without a refresh, found with one.
  world.place("gemma3:1b");
  // The second argument asks for a refresh. Without it a model listed as not downloaded stays so,
  // even though its file is now in place, and the table is left alone.
  EXPECT_FALSE(manager->is_model_ready("gemma3:1b", false));
  EXPECT_EQ(manager_status_of(*manager, "gemma3:1b"), R"({"type":"not_downloaded"})");
  EXPECT_TRUE(manager->is_model_ready("gemma3:1b", true));
  EXPECT_EQ(manager_status_of(*manager, "gemma3:1b"), R"({"type":"available"})");
  EXPECT_TRUE(manager->is_model_ready("gemma3:1b", false));

  // Altered (a new modification time): corrupted, with a warning naming the model.
  LogCapture logs;
  std::string bytes = world.bytes_of("gemma3:1b");
  // Flipping one bit keeps the length, so the corrupted status below shows the same number as file
  // size and expected minimum. That is why the format string uses argument 0 twice.
  bytes[100] ^= 1;
  write_file(world.file_of("gemma3:1b"), bytes);
  // The time is pushed on by two seconds explicitly, because the rewrite could fall within the
  // same timestamp step as the original and leave the old fingerprint matching.
  fs::last_write_time(world.file_of("gemma3:1b"), fs::last_write_time(world.file_of("gemma3:1b")) + 2s);
  // No refresh is asked for, yet the change is noticed: a model listed as available has its file
  // checked again before the answer, and the table takes over the result.
  EXPECT_FALSE(manager->is_model_ready("gemma3:1b", false));
  EXPECT_EQ(manager_status_of(*manager, "gemma3:1b"),
            fmt::format(R"({{"type":"corrupted","file_size":{0},"expected_min_size":{0}}})", bytes.size()));
  EXPECT_TRUE(logs.contains("Built-in model 'gemma3:1b' failed integrity verification: "));

  // Deleted by hand: not downloaded.
  world.place("gemma3:4b");
  EXPECT_TRUE(manager->is_model_ready("gemma3:4b", true));
  fs::remove(world.file_of("gemma3:4b"));
  // The same check of an available model finds the file gone, so the status falls back to "not
  // downloaded" and not to "corrupted".
  EXPECT_FALSE(manager->is_model_ready("gemma3:4b", false));
  EXPECT_EQ(manager_status_of(*manager, "gemma3:4b"), R"({"type":"not_downloaded"})");
}

TEST(ModelDeletion, RemovesTheFileItsPartFileAndItsFingerprint) {
  ModelWorld world;
  world.place("gemma3:1b");
  world.place("gemma3:4b");
  auto manager = world.make_manager();
  ASSERT_TRUE(manager);
  ASSERT_TRUE(manager->is_model_ready("gemma3:1b", false));
  // A partial download can lie beside a complete file, and the deletion has to take both.
  write_file(world.part_of("gemma3:1b"), "GGUF partial");
  // The fingerprint must exist beforehand, or its absence after the deletion would prove nothing.
  ASSERT_TRUE(manager->verification_cache().snapshot().contains("gemma3:1b"));

  EXPECT_EQ(shown(manager->delete_model("gemma3:1b")), "(success)");
  EXPECT_FALSE(fs::exists(world.file_of("gemma3:1b")));
  EXPECT_FALSE(fs::exists(world.part_of("gemma3:1b")));
  EXPECT_FALSE(manager->verification_cache().snapshot().contains("gemma3:1b"));
  // The saved cache is parsed from disk as well as asked for in memory, since the next start loads
  // it from there. The other model's entry must survive the rewrite.
  auto persisted = models::parse_verification_cache(read_file(world.models_dir() / ".integrity-cache.json"));
  ASSERT_TRUE(persisted);
  EXPECT_FALSE(persisted->contains("gemma3:1b"));
  EXPECT_TRUE(persisted->contains("gemma3:4b"));
  EXPECT_EQ(manager_status_of(*manager, "gemma3:1b"), R"({"type":"not_downloaded"})");

  // A model never downloaded: nothing to remove, nothing else touched.
  EXPECT_EQ(shown(manager->delete_model("gemma4:e2b")), "(success)");
  EXPECT_EQ(read_file(world.file_of("gemma3:4b")), world.bytes_of("gemma3:4b"));
  EXPECT_EQ(manager_status_of(*manager, "gemma3:4b"), R"({"type":"available"})");

  // Only a name outside the catalogue is an error. A known model without a file, as just above, is
  // a successful deletion.
  EXPECT_EQ(shown(manager->delete_model("gemma3")), "error: Unknown model: gemma3");
}

// A check that has found a model's file intact when a deletion removes it, before the
// check publishes what it found: once the deletion has answered, the model reads "not
// downloaded" and never "available" without its file, whichever check it was.
TEST(ModelDeletion, AFileCheckedBeforeTheDeletionIsNeverListedAvailableAfterIt) {
  struct Case {
    const char* name;
    bool placed;  // the file is in place before the check (else the check's import brings it)
    std::function<std::string(ModelManager&, const fs::path& chosen)> check;  // its answer
    std::string answer;
  };
  // Each case reaches the file check by a different route. The refresh and the import still answer
  // with success although the file has gone, since their own work didn't fail; the readiness check
  // has to say "not ready", because its answer is about the file itself.
  const Case cases[] = {
      {"a refresh of the inventory", true,
       [](ModelManager& m, const fs::path&) { return shown(m.verify_builtin_inventory()); }, "(success)"},
      {"the refresh that ends an import", false,
       [](ModelManager& m, const fs::path& chosen) {
         return shown(m.import_model(*models::lookup_manifest_model("gemma3:4b"), chosen, {}, {}));
       },
       "(success)"},
      {"a readiness check", true,
       [](ModelManager& m, const fs::path&) { return m.is_model_ready("gemma3:4b", true) ? "ready" : "not ready"; },
       "not ready"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelWorld world;
    if (c.placed) world.place("gemma3:4b");
    // The file to import lies outside the models folder, so the deletion can't touch it and the
    // import has to bring a copy into place.
    const fs::path chosen = world.root() / "picked" / world.file_of("gemma3:4b").filename();
    write_file(chosen, world.bytes_of("gemma3:4b"));
    velmora::testing::Gate checked;
    // Disarmed at first, because creating the manager runs file checks too. Stopping there would
    // block this thread before anything could open the gate.
    std::atomic<bool> armed{false};
    ModelManagerOptions options = world.options();
    // Runs on the checking thread once a file has been checked. The exchange lets only the first
    // matching check after arming stop at the gate; later ones pass straight through. The gate is
    // captured by copy, so its copies have to share one state for open() below to release the
    // waiting thread.
    options.after_file_check = [&armed, checked](const std::string& name) {
      if (name == "gemma3:4b" && armed.exchange(false)) checked.pass();
    };
    auto made = make_model_manager(world.app().paths.data_dir, options);
    ASSERT_TRUE(made.has_value()) << made.error();
    ModelManager& manager = **made;
    armed = true;

    std::string answer;
    // The declaration order matters. `answer` comes before the thread and so outlives it, and the
    // opener comes after it and is destroyed first. If an assertion returns early, the gate is
    // opened before the jthread's destructor joins; the other way round the test would hang.
    std::jthread checking([&] { answer = c.check(manager, chosen); });
    velmora::testing::OpenAtExit opener(checked);
    ASSERT_TRUE(checked.wait_arrival());
    // The check is still held at the gate with its "intact" finding unpublished. The deletion
    // therefore has to finish without waiting for it.
    EXPECT_EQ(shown(manager.delete_model("gemma3:4b")), "(success)");
    EXPECT_EQ(manager_status_of(manager, "gemma3:4b"), R"({"type":"not_downloaded"})");
    checked.open();
    // Joining comes before `answer` is read, since the other thread writes it without a lock.
    checking.join();

    EXPECT_EQ(answer, c.answer);
    EXPECT_FALSE(fs::exists(world.file_of("gemma3:4b")));
    // The late check has now published or dropped its finding. A stale "available" written over
    // the deletion's result would show up here.
    EXPECT_EQ(manager_status_of(manager, "gemma3:4b"), R"({"type":"not_downloaded"})");
  }
}

TEST(ModelDeletion, AFileThatCannotBeRemovedEndsTheDeletionWithTheSystemsText) {
  ModelWorld world;
  auto manager = world.make_manager();
  ASSERT_TRUE(manager);
  // A folder with content where the model file belongs cannot be removed as a file.
  write_file(world.file_of("gemma3:4b") / "inside", "x");
  // The part file is here to show the order of removal: the model file goes first, and its failure
  // stops the deletion before the part file is reached.
  write_file(world.part_of("gemma3:4b"), "GGUF partial");
  auto result = manager->delete_model("gemma3:4b");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), std::make_error_code(std::errc::directory_not_empty).message());
  EXPECT_TRUE(fs::exists(world.part_of("gemma3:4b"))) << "nothing further changes";
}

}  // namespace
}  // namespace velmora::summary_engine

/*
 * Installs model files the user already has and checks what the destination holds after success
 * and after each kind of failure. The tests follow the import through its stages: names are
 * matched to the manifest, every source is verified, each file is copied to a ".import" name, and
 * the copies are then renamed into place. A failure at any stage must leave the folder as it was.
 * The fixture supplies a four-file model, the matching sources and a destination that does not
 * exist yet; the last test runs a one-file model on the blocking pool.
 */
#include "models/import.h"

#include <gtest/gtest.h>

#include "model_fixtures.h"
#include "support/temp_dir.h"

namespace velmora::models {
namespace {

using testing::entry_for;
using testing::model_bytes;
using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;
namespace fs = std::filesystem;

// Directory iteration has no fixed order, so the names are sorted before they are compared.
// Folders and temporary files are listed too, so an exact match also proves that nothing was left
// behind.
std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A four-file speech model whose files the user has in `source`.
class ImportModelFiles : public ::testing::Test {
 protected:
  // The two paths below are initialised from dir, and members are initialised in the order they
  // are declared, so dir must stay first.
  TempDir dir;
  fs::path source = dir / "download";
  fs::path destination = dir / "models" / "parakeet" / "speech";
  ModelArtifact model;
  // The entries of contents, chosen and model.files with the same index belong to the same file,
  // and the tests rely on that.
  std::vector<std::string> contents;
  std::vector<fs::path> chosen;

  void SetUp() override {
    model.name = "speech";
    model.kind = ModelArtifactKind::Parakeet;
    struct Spec {
      const char* name;
      ModelArtifactFormat format;
      std::size_t size;
    };
    unsigned seed = 1;
    // The encoder comes before the decoder, so manifest order differs from alphabetical order and
    // the tests can tell which one was used. The sizes add up to 10,000, the total in the progress
    // checks.
    for (auto s : {Spec{"encoder-model.int8.onnx", ModelArtifactFormat::Onnx, 4000},
                   Spec{"decoder_joint-model.int8.onnx", ModelArtifactFormat::Onnx, 3000},
                   Spec{"nemo128.onnx", ModelArtifactFormat::Onnx, 2000},
                   Spec{"vocab.txt", ModelArtifactFormat::Text, 1000}}) {
      std::string bytes = model_bytes(s.format, s.size, seed++);
      model.files.push_back(entry_for(s.name, bytes, s.format));
      contents.push_back(bytes);
      write_file(source / s.name, bytes);
      chosen.push_back(source / s.name);
    }
  }
};

TEST_F(ImportModelFiles, NamesMissingFilesInManifestOrder) {
  struct Case {
    std::vector<fs::path> chosen;
    std::string expected;
  };
  // The third case differs only in the capital V, so names are compared with case. The fourth
  // offers two files called vocab.txt among shuffled choices: the order does not matter, but the
  // import will not pick between two of the same name.
  std::vector<Case> cases = {
      {{chosen[0], chosen[1], chosen[2]}, "Missing files: vocab.txt"},
      {{}, "Missing files: encoder-model.int8.onnx, decoder_joint-model.int8.onnx, nemo128.onnx, vocab.txt"},
      {{chosen[0], chosen[1], chosen[2], source / "Vocab.txt"}, "Missing files: vocab.txt"},
      {{chosen[3], chosen[1], dir / "other" / "vocab.txt", chosen[2], chosen[0]}, "Select exactly one file named vocab.txt"},
  };
  // This content would fail verification, yet the error is about the duplicate name, so names are
  // settled before any content is judged.
  write_file(dir / "other" / "vocab.txt", "not even the right size");
  for (const auto& c : cases) {
    auto result = import_model_files(model, c.chosen, destination);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), c.expected);
    // Not even the destination folder may be created when the choice of files is refused.
    EXPECT_FALSE(fs::exists(destination));
  }
}

TEST_F(ImportModelFiles, BadSourceIsRefusedBeforeAnythingIsWritten) {
  std::string bad = contents[1];
  // One bit changes in the second file while the first stays valid. The destination must still not
  // exist afterwards, so all sources have to be verified before the first copy.
  bad[10] ^= 1;
  write_file(chosen[1], bad);
  auto result = import_model_files(model, chosen, destination);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "Cannot install decoder_joint-model.int8.onnx");
  // The outer error names the file for the user and the cause holds the reason, so both levels are
  // checked.
  ASSERT_NE(result.error().cause, nullptr);
  EXPECT_EQ(result.error().cause->message,
            "Model integrity verification failed: SHA-256 mismatch for 'decoder_joint-model.int8.onnx'");
  EXPECT_FALSE(fs::exists(destination));
}

TEST_F(ImportModelFiles, InstallsCopiesReplacingOlderFilesAndReportsProgressPerFile) {
  write_file(destination / "vocab.txt", "an older vocabulary");
  write_file(source / "notes.txt", "not part of the model");
  // A chosen file that the manifest does not name is ignored: it causes no error and is not
  // copied.
  chosen.push_back(source / "notes.txt");
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  auto result = import_model_files(model, chosen, destination,
                                   [&](std::uint64_t done, std::uint64_t total) { calls.emplace_back(done, total); });
  ASSERT_TRUE(result.has_value()) << result.error().chain();
  EXPECT_EQ(folder_names(destination), (std::vector<std::string>{"decoder_joint-model.int8.onnx",
                                                                 "encoder-model.int8.onnx", "nemo128.onnx", "vocab.txt"}));
  for (std::size_t i = 0; i < model.files.size(); ++i) {
    EXPECT_EQ(read_file(destination / model.files[i].filename), contents[i]);
    EXPECT_EQ(read_file(chosen[i]), contents[i]);  // the user's files stay
  }
  // One call per file, in manifest order, with the sum so far: 4000, then 4000 + 3000 = 7000, then
  // 9000 and 10000.
  EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                       {4000, 10000}, {7000, 10000}, {9000, 10000}, {10000, 10000}}));
}

TEST_F(ImportModelFiles, ReimportsFromTheDestinationItself) {
  ASSERT_TRUE(import_model_files(model, chosen, destination).has_value());
  std::vector<fs::path> installed;
  for (const auto& f : model.files) installed.push_back(destination / f.filename);
  // Every source is now also the file to be replaced. Opening the final name for writing would
  // empty the source before it was read; copying to a temporary name first avoids that.
  auto again = import_model_files(model, installed, destination);
  ASSERT_TRUE(again.has_value()) << again.error().chain();
  EXPECT_EQ(folder_names(destination).size(), 4u);
  EXPECT_EQ(read_file(destination / "vocab.txt"), contents[3]);
}

TEST_F(ImportModelFiles, ALinkAtATemporaryNameIsReplacedNeverWrittenThrough) {
  write_file(dir / "elsewhere", "someone else's file");
  fs::create_directories(destination);
  // Opening this name for writing would follow the link and overwrite the file elsewhere, so the
  // link itself has to be removed first.
  fs::create_symlink(dir / "elsewhere", destination / "vocab.txt.import");
  auto result = import_model_files(model, chosen, destination);
  ASSERT_TRUE(result.has_value()) << result.error().chain();
  EXPECT_EQ(read_file(dir / "elsewhere"), "someone else's file");
  EXPECT_EQ(read_file(destination / "vocab.txt"), contents[3]);
  // Renaming the link into place would also make the content look right when read, so the type of
  // the final file is checked as well.
  EXPECT_FALSE(fs::is_symlink(destination / "vocab.txt"));
  EXPECT_EQ(folder_names(destination).size(), 4u);
}

TEST_F(ImportModelFiles, FailedThirdCopyLeavesNoPartFilesAndNoFinalFiles) {
  // A folder at the third file's temporary path makes its copy fail.
  write_file(destination / "nemo128.onnx.import" / "keep", "x");
  std::vector<bool> parts_present;
  auto result = import_model_files(model, chosen, destination, [&](std::uint64_t, std::uint64_t) {
    // Looks for the encoder's temporary copy at each report. Two entries, both true, show that the
    // first file still waits under its temporary name after the second copy, and that the third
    // file was not reported.
    parts_present.push_back(fs::exists(destination / "encoder-model.int8.onnx.import"));
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "Cannot copy nemo128.onnx");
  ASSERT_NE(result.error().cause, nullptr);
  EXPECT_EQ(parts_present, (std::vector<bool>{true, true}));
  // The two finished copies are removed again, and no final name has appeared, because renaming
  // starts only after all four copies exist.
  EXPECT_EQ(folder_names(destination), (std::vector<std::string>{"nemo128.onnx.import"}));  // only the fixture
}

TEST_F(ImportModelFiles, FailedPublishPutsBackEverythingItRenamed) {
  // Here the copies succeed and the renaming fails at the third file. By then the new encoder has
  // taken this older file's place, so the older one must have been set aside in order to come
  // back. The decoder had no earlier version, so its new copy has to disappear.
  write_file(destination / "encoder-model.int8.onnx", "an older encoder");
  write_file(destination / "nemo128.onnx" / "keep", "x");  // cannot be replaced by a rename
  auto result = import_model_files(model, chosen, destination);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "Cannot publish nemo128.onnx");
  ASSERT_NE(result.error().cause, nullptr);
  // The folder holds what it held before: no new copy, no temporary or set-aside file.
  EXPECT_EQ(folder_names(destination), (std::vector<std::string>{"encoder-model.int8.onnx", "nemo128.onnx"}));
  EXPECT_EQ(read_file(destination / "encoder-model.int8.onnx"), "an older encoder");
  EXPECT_EQ(read_file(destination / "nemo128.onnx" / "keep"), "x");
}

TEST_F(ImportModelFiles, KeepsTheResumableDownloadOfTheSameFile) {
  // A download of the encoder stopped half-way and kept its ".part" file to resume.
  write_file(destination / "encoder-model.int8.onnx.part", contents[0].substr(0, 1500));
  auto result = import_model_files(model, chosen, destination);
  ASSERT_TRUE(result.has_value()) << result.error().chain();
  EXPECT_EQ(read_file(destination / "encoder-model.int8.onnx"), contents[0]);
  // The import uses ".import" for its temporary files and not ".part", so it neither overwrites
  // nor cleans away the 1,500 bytes a download may still continue from.
  EXPECT_EQ(read_file(destination / "encoder-model.int8.onnx.part"), contents[0].substr(0, 1500));
  EXPECT_EQ(folder_names(destination).size(), 5u);  // the four files and the kept download
}

TEST_F(ImportModelFiles, DestinationThatCannotBeCreated) {
  // A plain file takes the place of the first folder on the way to the destination, so creating
  // the path fails and the system's own message is passed on.
  write_file(dir / "models", "a file where a folder should be");
  auto result = import_model_files(model, chosen, destination);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "Not a directory");
}

// A link in place of the model's folder (to a folder of the user's holding a vocab.txt of
// theirs): nothing is copied through it, and the user's file stays as it was.
TEST_F(ImportModelFiles, ADestinationThatIsALinkIsNotWrittenThrough) {
  write_file(dir / "theirs" / "vocab.txt", "the user's own vocabulary");
  // Only the parent is created, so that the last part of the path can itself be the link.
  fs::create_directories(destination.parent_path());
  fs::create_directory_symlink(dir / "theirs", destination);
  auto result = import_model_files(model, chosen, destination);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), destination.string() + " is a link, which is not followed");
  // An exact listing also rules out temporary files written through the link and left there.
  EXPECT_EQ(folder_names(dir / "theirs"), std::vector<std::string>{"vocab.txt"});
  EXPECT_EQ(read_file(dir / "theirs" / "vocab.txt"), "the user's own vocabulary");
}

TEST(ImportOneFile, ReportsProgressOnceOnTheBlockingPool) {
  TempDir dir;
  std::string bytes = model_bytes(ModelArtifactFormat::Gguf, 2048);
  ModelArtifact model;
  model.name = "gemma3:1b";
  model.kind = ModelArtifactKind::Gguf;
  model.files.push_back(entry_for("gemma-3-1b-it-Q8_0.gguf", bytes, ModelArtifactFormat::Gguf));
  write_file(dir / "pick" / "gemma-3-1b-it-Q8_0.gguf", bytes);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  // The callback fills calls from the pool's thread without a lock. That works because the vector
  // is declared before the task and is read only after the wait has shown that the task is done.
  auto task = spawn_import_model_files(core::Runtime::global(), model, {dir / "pick" / "gemma-3-1b-it-Q8_0.gguf"},
                                       dir / "builtin", [&](std::uint64_t d, std::uint64_t t) { calls.emplace_back(d, t); });
  auto result = task.wait_for(std::chrono::seconds(60));
  ASSERT_TRUE(result.has_value());
  // The outer value says that the task finished in time, the inner one that the import itself
  // succeeded.
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{2048, 2048}}));
  EXPECT_EQ(folder_names(dir / "builtin"), (std::vector<std::string>{"gemma-3-1b-it-Q8_0.gguf"}));
}

}  // namespace
}  // namespace velmora::models

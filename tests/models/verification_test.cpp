/*
 * Checks model files against their expected size, SHA-256 and format, first by content alone and
 * then through the fingerprint cache. The content check stops at the first fault, in that order,
 * and leaves the file as it was. The cached check skips the read when size, time and digest match
 * a recorded fingerprint; otherwise it checks the content and records the result or forgets the
 * key. Most fixtures build their entry from the very bytes they write, so a case can pass the size
 * and digest checks and reach the format check.
 */
#include "models/verification.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "model_fixtures.h"
#include "support/temp_dir.h"

namespace velmora::models {
namespace {

using testing::entry_for;
using testing::model_bytes;
using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;

// The prefix marks faults of the file itself, and the tests compare it with is_integrity().
std::string integrity_failure(const std::string& detail) { return "Model integrity verification failed: " + detail; }

// Sets a file's modification time (seconds and nanoseconds since 1970).
void set_mtime(const std::filesystem::path& path, long seconds, long nanos) {
  // The first element is the access time and the second the modification time; both get the same
  // value. A failed assertion returns from this helper, not from the calling test.
  struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(VerifyArtifactContent, ChecksSizeDigestAndFormat) {
  TempDir dir;
  const std::string onnx = model_bytes(ModelArtifactFormat::Onnx, 3000);
  const ModelArtifactFile entry = entry_for("encoder.onnx", onnx, ModelArtifactFormat::Onnx);
  std::string altered = onnx;
  // Flipping one bit keeps the length at 3000, so the size check passes and the digest has to find
  // the change.
  altered[1500] ^= 1;
  std::string bad_header = onnx;
  bad_header[0] = 0x0A;
  // This entry is made from the changed bytes, which leaves the header as the one thing wrong.
  ModelArtifactFile bad_header_entry = entry_for("encoder.onnx", bad_header, ModelArtifactFormat::Onnx);
  // ONNX bytes offered as GGUF, with a matching entry, to reach the check of the magic.
  std::string not_gguf = model_bytes(ModelArtifactFormat::Onnx, 100);
  // Three ways of not being UTF-8: a lead byte without its continuation, a slash encoded in two
  // bytes instead of one, and an encoded surrogate.
  std::string invalid_utf8 = "one\ntw\xC3\x28o\n";
  std::string overlong = "\xC0\xAF\n";
  std::string surrogate = "\xED\xA0\x80\n";

  struct Case {
    const char* name;
    std::string bytes;
    ModelArtifactFile entry;
    std::string expected;  // empty: passes
  };
  std::vector<Case> cases = {
      {"good onnx", onnx, entry, ""},
      {"one byte short", onnx.substr(0, onnx.size() - 1), entry,
       integrity_failure("'encoder.onnx' is 2999 bytes; expected exactly 3000 bytes")},
      {"one byte long", onnx + "x", entry, integrity_failure("'encoder.onnx' is 3001 bytes; expected exactly 3000 bytes")},
      {"one byte altered", altered, entry, integrity_failure("SHA-256 mismatch for 'encoder.onnx'")},
      {"digest in upper case", onnx,
       [&] {
         auto e = entry;
         // Digits are unchanged by this, so the digest keeps its value and differs in case alone;
         // the comparison is of text and fails.
         for (auto& c : e.sha256) c = static_cast<char>(std::toupper(c));
         return e;
       }(),
       integrity_failure("SHA-256 mismatch for 'encoder.onnx'")},
      {"onnx starting 0x0A", bad_header, bad_header_entry,
       integrity_failure("verified ONNX file has an invalid ModelProto header")},
      {"good gguf", model_bytes(ModelArtifactFormat::Gguf, 64),
       entry_for("m.gguf", model_bytes(ModelArtifactFormat::Gguf, 64), ModelArtifactFormat::Gguf), ""},
      {"gguf without magic", not_gguf, entry_for("m.gguf", not_gguf, ModelArtifactFormat::Gguf),
       integrity_failure("verified GGUF file has invalid magic")},
      {"gguf shorter than its magic", "GG", entry_for("m.gguf", "GG", ModelArtifactFormat::Gguf),
       "failed to fill whole buffer"},
      {"vocabulary of one line feed", "\n", entry_for("vocab.txt", "\n", ModelArtifactFormat::Text), ""},
      {"vocabulary in UTF-8", "héllo\n▁wörld\r\n𝄞", entry_for("vocab.txt", "héllo\n▁wörld\r\n𝄞", ModelArtifactFormat::Text),
       ""},
      {"vocabulary with an invalid byte", invalid_utf8, entry_for("vocab.txt", invalid_utf8, ModelArtifactFormat::Text),
       integrity_failure("verified vocabulary is not UTF-8")},
      {"vocabulary with an overlong form", overlong, entry_for("vocab.txt", overlong, ModelArtifactFormat::Text),
       integrity_failure("verified vocabulary is not UTF-8")},
      {"vocabulary with a surrogate", surrogate, entry_for("vocab.txt", surrogate, ModelArtifactFormat::Text),
       integrity_failure("verified vocabulary is not UTF-8")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir / "file";
    write_file(path, c.bytes);
    // The path is always named "file", so the names in the expected messages come from the entry,
    // not from the path.
    auto result = verify_artifact_content(path, c.entry);
    if (c.expected.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().chain();
    } else {
      ASSERT_FALSE(result.has_value());
      // For "GG" the size and digest hold, and reading the magic then runs out of bytes; its
      // message has no integrity prefix.
      EXPECT_EQ(result.error().text(), c.expected);
      // Only the file's own faults are integrity failures; a read that ends early is not.
      EXPECT_EQ(result.error().is_integrity(), c.expected.starts_with(kIntegrityErrorPrefix));
    }
    EXPECT_EQ(read_file(path), c.bytes);  // never changed, never removed
  }
}

TEST(VerifyArtifactContent, EmptyVocabularyIsRefusedAfterItsDigest) {
  TempDir dir;
  write_file(dir / "vocab.txt", "");
  // An entry for zero bytes with the digest of empty input, so neither of the earlier checks can
  // be what refuses the file.
  ModelArtifactFile entry = entry_for("vocab.txt", "", ModelArtifactFormat::Text);
  auto result = verify_artifact_content(dir / "vocab.txt", entry);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), integrity_failure("verified vocabulary is empty"));
}

TEST(VerifyArtifactContent, MissingFileAndDirectory) {
  TempDir dir;
  ModelArtifactFile entry = entry_for("m.gguf", model_bytes(ModelArtifactFormat::Gguf, 64), ModelArtifactFormat::Gguf);
  auto missing = verify_artifact_content(dir / "absent.gguf", entry);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "cannot inspect model artifact " + (dir / "absent.gguf").string());
  // Here the system's reason is kept apart as a cause and is not part of text(); verify_model_file
  // below joins the two.
  ASSERT_NE(missing.error().cause, nullptr);
  EXPECT_EQ(missing.error().cause->message, "No such file or directory");
  EXPECT_FALSE(missing.error().is_integrity());

  std::filesystem::create_directory(dir / "folder.gguf");
  // The size reported for a directory depends on the file system, so it is asked for rather than
  // written down.
  struct stat st {};
  ::stat((dir / "folder.gguf").c_str(), &st);
  // A directory is not singled out: it fails on its size like a file of the wrong length, and
  // counts as an integrity failure.
  auto folder = verify_artifact_content(dir / "folder.gguf", entry);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().text(),
            integrity_failure(fmt::format("'m.gguf' is {} bytes; expected exactly 64 bytes", st.st_size)));
  EXPECT_TRUE(folder.error().is_integrity());
}

class VerifyModelFile : public ::testing::Test {
 protected:
  // The declaration order matters, because members are initialised from top to bottom: cache and
  // path need dir, and entry needs bytes.
  TempDir dir;
  std::shared_ptr<VerificationCache> cache = VerificationCache::create(dir.path());
  std::string bytes = model_bytes(ModelArtifactFormat::Gguf, 5000);
  ModelArtifactFile entry = entry_for("m.gguf", bytes, ModelArtifactFormat::Gguf);
  std::filesystem::path path = dir / "m.gguf";
  // Each test starts from a good file and a cache without entries.
  void SetUp() override { write_file(path, bytes); }
};

TEST_F(VerifyModelFile, RecordsAFingerprintAndThenSkipsTheRead) {
  // A fixed time with a nanosecond part lets the recorded value be compared exactly and restored
  // later.
  set_mtime(path, 1'700'000'000, 123'456'789);
  ASSERT_TRUE(verify_model_file(*cache, "gemma3:1b", path, entry).has_value());
  auto entries = cache->snapshot();
  ASSERT_EQ(entries.count("gemma3:1b"), 1u);
  EXPECT_EQ(entries["gemma3:1b"].size, 5000u);
  // Seconds and nanoseconds joined in one count; no precision may be lost, or a later lookup would
  // miss.
  EXPECT_EQ(entries["gemma3:1b"].modified.time_since_epoch().count(), 1'700'000'000'123'456'789LL);
  EXPECT_EQ(entries["gemma3:1b"].sha256, entry.sha256);
  EXPECT_TRUE(std::filesystem::exists(cache->file_path()));

  // Same length and time, other content: only a read would notice, so passing shows
  // that the file was not read.
  std::string other = bytes;
  other[100] ^= 1;
  write_file(path, other);
  // Writing moved the modification time, so it is put back to make the fingerprint match again.
  set_mtime(path, 1'700'000'000, 123'456'789);
  EXPECT_TRUE(verify_model_file(*cache, "gemma3:1b", path, entry).has_value());

  // Touched (new time): read again, and the changed content is found.
  set_mtime(path, 1'700'000'001, 0);
  auto touched = verify_model_file(*cache, "gemma3:1b", path, entry);
  ASSERT_FALSE(touched.has_value());
  EXPECT_EQ(touched.error().text(), integrity_failure("SHA-256 mismatch for 'm.gguf'"));
  // The failed check also removed the entry, so the old fingerprint cannot pass this file later.
  EXPECT_EQ(cache->snapshot().count("gemma3:1b"), 0u);
  EXPECT_EQ(read_file(path), other);
}

TEST_F(VerifyModelFile, TouchedGoodFileIsHashedAgainAndRecordedAnew) {
  set_mtime(path, 1'600'000'000, 0);
  ASSERT_TRUE(verify_model_file(*cache, "k", path, entry).has_value());
  // The content is unchanged and the time is not: the fingerprint misses, the content check
  // passes, and the new time replaces the old one.
  set_mtime(path, 1'600'000'500, 700);
  ASSERT_TRUE(verify_model_file(*cache, "k", path, entry).has_value());
  EXPECT_EQ(cache->snapshot()["k"].modified.time_since_epoch().count(), 1'600'000'500'000'000'700LL);
}

TEST_F(VerifyModelFile, FingerprintForAnotherDigestDoesNotCount) {
  ASSERT_TRUE(verify_model_file(*cache, "k", path, entry).has_value());
  ModelArtifactFile other = entry;
  // Size and time still match the record, but a record made for one digest says nothing about
  // another, so the file is read and fails.
  other.sha256 = std::string(64, '0');
  auto result = verify_model_file(*cache, "k", path, other);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), integrity_failure("SHA-256 mismatch for 'm.gguf'"));
  EXPECT_TRUE(cache->snapshot().empty());
}

TEST_F(VerifyModelFile, FailuresForgetTheKeysFingerprint) {
  ASSERT_TRUE(verify_model_file(*cache, "k", path, entry).has_value());
  // The extra byte changes the length to 5001, so the size check fails before a digest is needed.
  write_file(path, bytes + "x");
  auto long_file = verify_model_file(*cache, "k", path, entry);
  ASSERT_FALSE(long_file.has_value());
  EXPECT_EQ(long_file.error().text(), integrity_failure("'m.gguf' is 5001 bytes; expected exactly 5000 bytes"));
  EXPECT_TRUE(cache->snapshot().empty());

  // Verifying the good file again puts a fingerprint back, so that the missing file has something
  // to forget.
  write_file(path, bytes);
  ASSERT_TRUE(verify_model_file(*cache, "k", path, entry).has_value());
  std::filesystem::remove(path);
  auto missing = verify_model_file(*cache, "k", path, entry);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(),
            "cannot inspect model artifact " + path.string() + ": No such file or directory");
  // The reason is already in the text after the colon, so no separate cause remains.
  EXPECT_EQ(missing.error().cause, nullptr);
  EXPECT_TRUE(cache->snapshot().empty());
  // The removal reached the disk as well, not just the map in memory.
  EXPECT_EQ(read_file(cache->file_path()), R"({"version":1,"entries":{}})");
}

TEST_F(VerifyModelFile, RunsOnTheBlockingPool) {
  auto task = spawn_verify_model_file(core::Runtime::global(), cache, "k", path, entry);
  auto result = task.wait_for(std::chrono::seconds(60));
  // There are two layers: the outer value says that the task finished in time, the inner one that
  // the file passed.
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->has_value());
  EXPECT_EQ(cache->snapshot().count("k"), 1u);
}

TEST(PartialDownloadPath, AppendsPartToTheFileName) {
  struct Case {
    std::filesystem::path in;
    std::filesystem::path out;
  };
  // A trailing slash or "/." is ignored, so the suffix joins the last real name: "/m/x.onnx/"
  // gives "/m/x.onnx.part", not a file inside x.onnx.
  for (const auto& c : std::vector<Case>{{"/m/gemma-3-4b-it-Q4_K_M.gguf", "/m/gemma-3-4b-it-Q4_K_M.gguf.part"},
                                         {"/m/vocab", "/m/vocab.part"},
                                         {"rel/x.onnx", "rel/x.onnx.part"},
                                         {"/m/x.onnx/", "/m/x.onnx.part"},
                                         {"/m/x.onnx/.", "/m/x.onnx.part"}}) {
    auto result = partial_download_path(c.in);
    ASSERT_TRUE(result.has_value()) << c.in;
    EXPECT_EQ(*result, c.out);
  }
  // The root, the empty path, ".." and "." have no last name to extend, and are refused rather
  // than turned into a path such as "/.part".
  for (std::filesystem::path p : {"/", "", "/m/..", "."}) {
    auto result = partial_download_path(p);
    ASSERT_FALSE(result.has_value()) << p;
    EXPECT_EQ(result.error().text(), integrity_failure("model path has no filename"));
  }
}

}  // namespace
}  // namespace velmora::models

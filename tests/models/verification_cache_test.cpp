/*
 * Exercises the record of files already verified, which maps a key to a size, modification time
 * and SHA-256 and is kept both in memory and in a JSON file. Recording and forgetting change the
 * map and then rewrite the file; loading replaces the map if the file parses. The tests compare
 * the two sides, through snapshot() and by parsing the file again, and cover the cases where they
 * may differ: damaged files, times that cannot be written and a file that cannot be replaced.
 */
#include "models/verification_cache.h"

#include <gtest/gtest.h>

#include "model_fixtures.h"
#include "models/verification.h"
#include "support/temp_dir.h"

namespace velmora::models {
namespace {

using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;

// Stand for SHA-256 digests in the form the cache compares: 64 lower-case hexadecimal characters.
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

// The time is given in nanoseconds since 1970, so expected values can be written as one number.
VerifiedFingerprint fingerprint(std::uint64_t size, std::int64_t nanos, const std::string& sha) {
  return VerifiedFingerprint{size, FileTime(std::chrono::nanoseconds(nanos)), sha};
}

constexpr const char* kOneEntry =
    R"({"version":1,"entries":{"k":{"size":5,"modified":{"secs_since_epoch":2,"nanos_since_epoch":300},"sha256":"s"}}})";

TEST(ParseVerificationCache, AcceptsOnlyCompleteVersionOneDocuments) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  // Unknown members are tolerated, even with repeats inside them, and so is a repeated key under
  // entries. A repeated known member in the record, a fingerprint or a time refuses the whole
  // document.
  std::vector<Case> cases = {
      {"as written", kOneEntry, true},
      {"white space everywhere",
       "\n{ \"version\" : 1 ,\n \"entries\" : { \"k\" : { \"size\" : 5 , \"modified\" : { \"secs_since_epoch\" : 2 , "
       "\"nanos_since_epoch\" : 300 } , \"sha256\" : \"s\" } } }\n",
       true},
      {"extra members at each level",
       R"({"version":1,"x":[{"a":1,"a":2}],"entries":{"k":{"size":5,"y":null,"modified":{"secs_since_epoch":2,"nanos_since_epoch":300,"z":0},"sha256":"s"}}})",
       true},
      {"repeated fingerprint key, last wins",
       R"({"version":1,"entries":{"k":{"size":1,"modified":{"secs_since_epoch":0,"nanos_since_epoch":0},"sha256":"old"},"k":{"size":5,"modified":{"secs_since_epoch":2,"nanos_since_epoch":300},"sha256":"s"}}})",
       true},
      {"version 2", R"({"version":2,"entries":{}})", false},
      {"truncated", std::string(kOneEntry).substr(0, 40), false},
      {"text after the document", std::string(kOneEntry) + "x", false},
      {"fingerprint without sha256",
       R"({"version":1,"entries":{"k":{"size":5,"modified":{"secs_since_epoch":2,"nanos_since_epoch":300}}}})", false},
      {"missing version", R"({"entries":{}})", false},
      {"repeated member in a record", R"({"version":1,"version":1,"entries":{}})", false},
      {"repeated member in a fingerprint",
       R"({"version":1,"entries":{"k":{"size":5,"size":5,"modified":{"secs_since_epoch":2,"nanos_since_epoch":300},"sha256":"s"}}})",
       false},
      {"repeated member in a time",
       R"({"version":1,"entries":{"k":{"size":5,"modified":{"secs_since_epoch":2,"secs_since_epoch":2,"nanos_since_epoch":300},"sha256":"s"}}})",
       false},
      {"negative size",
       R"({"version":1,"entries":{"k":{"size":-5,"modified":{"secs_since_epoch":2,"nanos_since_epoch":300},"sha256":"s"}}})",
       false},
      {"time beyond what can be represented",
       R"({"version":1,"entries":{"k":{"size":5,"modified":{"secs_since_epoch":18446744073709551615,"nanos_since_epoch":0},"sha256":"s"}}})",
       false},
      {"not an object", "[]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_verification_cache(c.text);
    // Stops here on a mismatch, since the lines below read the parsed value.
    ASSERT_EQ(parsed.has_value(), c.valid);
    if (c.valid) {
      ASSERT_EQ(parsed->size(), 1u);
      // Each valid text describes the same entry: 2 seconds and 300 nanoseconds make
      // 2'000'000'300. For the repeated key this also shows that the later fingerprint won, as the
      // first has size 1.
      EXPECT_EQ(parsed->at("k"), fingerprint(5, 2'000'000'300, "s"));
    }
  }
}

TEST(VerificationCache, RewritesCompactlyAndReloadsTheSameMap) {
  TempDir dir;
  auto cache = VerificationCache::create(dir.path());
  // This time splits on disk into 1700000000 seconds and 100 nanoseconds.
  record_verified_fingerprint(*cache, "parakeet-tdt-0.6b-v3-int8/vocab.txt", fingerprint(93939, 1'700'000'000'000'000'100, kDigestA));
  record_verified_fingerprint(*cache, "gemma3:1b", fingerprint(7, 5, kDigestB));
  record_verified_fingerprint(*cache, "gemma3:1b", fingerprint(8, 6, kDigestB));  // replaces
  std::string text = read_file(cache->file_path());
  // The exact text is compared: no white space, members in a fixed order, and keys sorted, so
  // gemma3 comes first although it was recorded second.
  EXPECT_EQ(text, R"({"version":1,"entries":{"gemma3:1b":{"size":8,"modified":{"secs_since_epoch":0,"nanos_since_epoch":6},"sha256":")" +
                      kDigestB +
                      R"("},"parakeet-tdt-0.6b-v3-int8/vocab.txt":{"size":93939,"modified":{"secs_since_epoch":1700000000,"nanos_since_epoch":100},"sha256":")" +
                      kDigestA + R"("}}})");
  // No temporary file is left beside the cache after a successful write.
  EXPECT_EQ(velmora::testing::temporaries_in(dir.path()), std::vector<std::string>{});

  // create() is followed by an explicit load, which is what brings the file's entries into the
  // second cache.
  auto reloaded = VerificationCache::create(dir.path());
  load_verification_cache(*reloaded);
  EXPECT_EQ(reloaded->snapshot(), cache->snapshot());
}

TEST(VerificationCache, LoadIgnoresMissingOrDamagedFiles) {
  TempDir dir;
  auto cache = VerificationCache::create(dir.path());
  // With no file yet, loading is harmless and leaves the map empty.
  load_verification_cache(*cache);
  EXPECT_TRUE(cache->snapshot().empty());

  write_file(cache->file_path(), kOneEntry);
  load_verification_cache(*cache);
  ASSERT_EQ(cache->snapshot().size(), 1u);
  // One file is well formed but of another version, the other is cut off after 30 characters;
  // neither may wipe what is in memory.
  for (std::string damaged : {std::string(R"({"version":2,"entries":{}})"), std::string(kOneEntry).substr(0, 30)}) {
    write_file(cache->file_path(), damaged);
    load_verification_cache(*cache);
    EXPECT_EQ(cache->snapshot().size(), 1u);  // unchanged
  }
  // A valid file without entries is different from a damaged one: it empties the map.
  write_file(cache->file_path(), R"({"version":1,"entries":{}})");
  load_verification_cache(*cache);
  EXPECT_TRUE(cache->snapshot().empty());  // replaced whole
}

TEST(VerificationCache, LookupMatchesExactlyAllThreeValues) {
  TempDir dir;
  auto cache = VerificationCache::create(dir.path());
  record_verified_fingerprint(*cache, "k", fingerprint(100, 42, kDigestA));
  // Wraps a nanosecond count as the optional time that the lookup takes.
  auto at = [](std::int64_t n) { return std::optional<FileTime>(FileTime(std::chrono::nanoseconds(n))); };
  std::string upper = kDigestA;
  // The same digest value in capitals must miss, because digests are compared as text.
  for (auto& c : upper) c = 'A';
  EXPECT_TRUE(lookup_cached_fingerprint(*cache, "k", kDigestA, 100, at(42)));
  EXPECT_FALSE(lookup_cached_fingerprint(*cache, "k", kDigestA, 101, at(42)));
  EXPECT_FALSE(lookup_cached_fingerprint(*cache, "k", kDigestA, 100, at(43)));
  EXPECT_FALSE(lookup_cached_fingerprint(*cache, "k", upper, 100, at(42)));
  // A file whose time is unknown cannot match, even if size and digest do.
  EXPECT_FALSE(lookup_cached_fingerprint(*cache, "k", kDigestA, 100, std::nullopt));
  EXPECT_FALSE(lookup_cached_fingerprint(*cache, "K", kDigestA, 100, at(42)));
}

TEST(VerificationCache, ForgetModelRemovesOnlyThatModelsKeys) {
  TempDir dir;
  auto cache = VerificationCache::create(dir.path());
  // The set holds the bare model id, files below it, a model whose id merely begins with the same
  // text, and a sibling version.
  for (std::string key : {"parakeet-tdt-0.6b-v2-int8", "parakeet-tdt-0.6b-v2-int8/vocab.txt",
                          "parakeet-tdt-0.6b-v2-int8/nemo128.onnx", "parakeet-tdt-0.6b-v2-int8x/vocab.txt",
                          "parakeet-tdt-0.6b-v3-int8/vocab.txt", "parakeet-tdt-0.6b-v3-int8/nemo128.onnx"}) {
    record_verified_fingerprint(*cache, key, fingerprint(1, 1, kDigestA));
  }
  // A key goes if it is the id itself or continues it with a slash; "int8x/" does neither and
  // stays.
  forget_model_fingerprints(*cache, "parakeet-tdt-0.6b-v2-int8");
  std::vector<std::string> left;
  // The snapshot iterates in key order, so the expected list is sorted, not in the order of
  // recording.
  for (const auto& [key, fp] : cache->snapshot()) left.push_back(key);
  EXPECT_EQ(left, (std::vector<std::string>{"parakeet-tdt-0.6b-v2-int8x/vocab.txt",
                                            "parakeet-tdt-0.6b-v3-int8/nemo128.onnx",
                                            "parakeet-tdt-0.6b-v3-int8/vocab.txt"}));
  // The file must follow the removal, or the forgotten keys would return with the next load.
  auto on_disk = parse_verification_cache(read_file(cache->file_path()));
  ASSERT_TRUE(on_disk.has_value());
  EXPECT_EQ(*on_disk, cache->snapshot());
}

TEST(VerificationCache, ForgettingNothingDoesNotRewrite) {
  TempDir dir;
  auto cache = VerificationCache::create(dir.path());
  record_verified_fingerprint(*cache, "a/x", fingerprint(1, 1, kDigestA));
  // Overwriting the file behind the cache's back makes a rewrite visible, since it would replace
  // this text.
  write_file(cache->file_path(), "sentinel");
  forget_cached_fingerprint(*cache, "b");
  forget_model_fingerprints(*cache, "b");
  // "a/" is no prefix to match "a/x" with: the id would have to be followed by another slash.
  forget_model_fingerprints(*cache, "a/");
  EXPECT_EQ(read_file(cache->file_path()), "sentinel");
  // A removal that does change the map writes the file whole from memory, replacing the foreign
  // text.
  forget_cached_fingerprint(*cache, "a/x");
  EXPECT_EQ(read_file(cache->file_path()), R"({"version":1,"entries":{}})");
}

TEST(VerificationCache, TimeBefore1970IsLoggedAndTheFileKept) {
  testing::LogCapture logs;
  TempDir dir;
  auto cache = VerificationCache::create(dir.path());
  record_verified_fingerprint(*cache, "ok", fingerprint(1, 1, kDigestA));
  std::string before = read_file(cache->file_path());
  // One nanosecond before 1970 has no form in the file, so the write is given up while the entry
  // stays in memory. That is why the snapshot below has two entries and the file still has one.
  record_verified_fingerprint(*cache, "old", fingerprint(1, -1, kDigestA));
  EXPECT_EQ(read_file(cache->file_path()), before);
  EXPECT_EQ(cache->snapshot().size(), 2u);
  EXPECT_TRUE(logs.contains(
      "WARN app_lib::model_integrity: Failed to serialize model verification cache: SystemTime must be later than UNIX_EPOCH"));
}

TEST(VerificationCache, FailedWriteIsLoggedAndVerificationStillSucceeds) {
  testing::LogCapture logs;
  TempDir dir;
  std::filesystem::create_directory(dir / ".integrity-cache.json");  // the file cannot be replaced
  auto cache = VerificationCache::create(dir.path());
  std::string bytes = testing::model_bytes(ModelArtifactFormat::Onnx, 100);
  auto entry = testing::entry_for("x.onnx", bytes, ModelArtifactFormat::Onnx);
  write_file(dir / "x.onnx", bytes);
  // The result speaks for the model file alone; failure to save the cache is logged and the
  // fingerprint is still held in memory.
  ASSERT_TRUE(verify_model_file(*cache, "m/x.onnx", dir / "x.onnx", entry).has_value());
  EXPECT_EQ(cache->snapshot().count("m/x.onnx"), 1u);
  EXPECT_TRUE(logs.contains("WARN app_lib::model_integrity: Failed to persist model verification cache: "));
  // The failed replacement must clean up its temporary file.
  EXPECT_EQ(velmora::testing::temporaries_in(dir.path()), std::vector<std::string>{});
}

TEST(VerificationCache, ConcurrentRecordsLeaveAFileWithEveryEntry) {
  TempDir dir;
  auto cache = VerificationCache::create(dir.path());
  std::vector<core::Task<void>> tasks;
  for (int i = 0; i < 32; ++i) {
    // Each task captures the shared pointer by value, which keeps the cache alive while the task
    // runs.
    tasks.push_back(core::Runtime::global().spawn_blocking(
        [cache, i] { record_verified_fingerprint(*cache, "m/" + std::to_string(i), fingerprint(i, i, kDigestA)); }));
  }
  // Waiting for each task comes first, so the file is read after the last write.
  for (auto& t : tasks) ASSERT_TRUE(t.wait_for(std::chrono::seconds(60)).has_value());
  auto on_disk = parse_verification_cache(read_file(cache->file_path()));
  ASSERT_TRUE(on_disk.has_value());
  // If a slower writer could put an older snapshot over a newer one, the file would hold fewer
  // than 32 entries.
  EXPECT_EQ(on_disk->size(), 32u);
}

}  // namespace
}  // namespace velmora::models

// The verification cache of one models folder: the fingerprint (length, modification
// time, expected digest) of each file that passed a full check, so that an unchanged file
// is accepted without being read again. Mirrored in ".integrity-cache.json" in the
// folder, loaded once at set-up, rewritten after every change. Only an accelerator: a
// lost or damaged file costs a fresh full check, never a wrong answer.
//
// Threads: every function is safe to call from any thread at the same time. Functions
// that touch the cache file block on it: call them from the runtime's blocking pool (or
// a thread of your own), never from a task-pool task. The entries lock is never held
// across a file operation; rewrites of the file are serialised, each writing a snapshot
// taken at its own start, through a temporary file and a rename.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "models/file_facts.h"

namespace velmora::models {

inline constexpr std::string_view kVerificationCacheFileName = ".integrity-cache.json";

struct VerifiedFingerprint {
  std::uint64_t size = 0;
  FileTime modified{};
  std::string sha256;
  bool operator==(const VerifiedFingerprint&) const = default;
};

using FingerprintMap = std::map<std::string, VerifiedFingerprint>;

class VerificationCache {
 public:
  // An empty cache for `models_dir`; nothing is read until `load_verification_cache`.
  explicit VerificationCache(std::filesystem::path models_dir);
  static std::shared_ptr<VerificationCache> create(std::filesystem::path models_dir);

  VerificationCache(const VerificationCache&) = delete;
  VerificationCache& operator=(const VerificationCache&) = delete;

  const std::filesystem::path& models_dir() const { return models_dir_; }
  // models_dir / ".integrity-cache.json"
  std::filesystem::path file_path() const;
  // A copy of every entry (for status reports and tests).
  FingerprintMap snapshot() const;

 private:
  friend void load_verification_cache(VerificationCache& cache);
  friend bool lookup_cached_fingerprint(const VerificationCache& cache, std::string_view key,
                                        std::string_view expected_sha256, std::uint64_t length,
                                        std::optional<FileTime> modified);
  friend void record_verified_fingerprint(VerificationCache& cache, std::string key,
                                          VerifiedFingerprint fingerprint);
  friend void forget_cached_fingerprint(VerificationCache& cache, std::string_view key);
  friend void forget_model_fingerprints(VerificationCache& cache, std::string_view model_id);
  friend void persist_verification_cache(VerificationCache& cache);

  const std::filesystem::path models_dir_;
  mutable std::shared_mutex entries_mutex_;
  FingerprintMap entries_;
  std::mutex persist_mutex_;  // one rewrite of the file at a time
};

// Reads the cache file and, when it holds a valid document, replaces every entry with
// its entries. Any failure leaves the entries as they were and is not reported.
void load_verification_cache(VerificationCache& cache);

// The bytes of the cache file at `path`, or nothing when it is missing or cannot be
// read. Blocking; changes nothing.
std::optional<std::string> read_verification_cache_file(const std::filesystem::path& path);

// The entries of a cache file's bytes, or nothing when they are not a valid document of
// version 1. Pure.
std::optional<FingerprintMap> parse_verification_cache(std::string_view bytes);

// The document for `entries` (compact JSON), or the serialisation failure's message
// ("SystemTime must be later than UNIX_EPOCH" for a time before 1970).
std::expected<std::string, std::string> serialize_verification_cache(const FingerprintMap& entries);

// True when the fingerprint under `key` has exactly this length, modification time and
// digest (byte for byte); always false when `modified` is unknown. Changes nothing.
bool lookup_cached_fingerprint(const VerificationCache& cache, std::string_view key, std::string_view expected_sha256,
                               std::uint64_t length, std::optional<FileTime> modified);

// Stores `fingerprint` under `key` (replacing any), then rewrites the file.
void record_verified_fingerprint(VerificationCache& cache, std::string key, VerifiedFingerprint fingerprint);

// Removes the fingerprint under `key`; rewrites the file when one was removed.
void forget_cached_fingerprint(VerificationCache& cache, std::string_view key);

// Removes every fingerprint whose key is `model_id` or starts with `model_id` + "/";
// rewrites the file when at least one was removed.
void forget_model_fingerprints(VerificationCache& cache, std::string_view model_id);

// Writes the current entries to the cache file. Failures are logged as warnings
// ("Failed to serialize model verification cache: {}", "Failed to persist model
// verification cache: {}"), never returned.
void persist_verification_cache(VerificationCache& cache);

}  // namespace velmora::models

/*
 * Keeps a map of file fingerprints in memory and mirrors it as JSON in the models folder. Loading
 * reads a size-limited file, parses it in two passes and swaps the resulting map in; one malformed
 * fingerprint refuses the document. Recording and forgetting change the map under the entries
 * lock, release it, then rewrite the file from a fresh snapshot. Lookups compare in memory under
 * the shared lock. Load before recording, because a successful load replaces the whole map,
 * including entries added earlier.
 */
#include "models/verification_cache.h"

#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include "core/file_io.h"
#include "core/json.h"
#include "core/log.h"

namespace velmora::models {
namespace {

using core::Json;

constexpr const char* kVerificationCacheLogTarget = "app_lib::model_integrity";

// Refuses a member name repeated within one of the document's record objects (the top
// level, a fingerprint, its `modified`), while letting repeated fingerprint keys inside
// `entries` through (the last one wins) and ignoring whatever unknown members hold.
class RepeatedMemberCheck : public nlohmann::json_sax<Json> {
 public:
  // Scalars need no frame, so these callbacks only return true, which tells the parser to go on. A
  // false from a callback stops the parse and makes `sax_parse` return false.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  // An object's kind follows from its parent's kind and the parent's latest key. In
  // {"entries":{"a":{"modified":{}}}} the four objects become Top, Entries, Fingerprint and
  // Modified in turn; an object under an unknown member stays Other and may repeat names.
  bool start_object(std::size_t) override {
    Kind kind = Kind::Other;
    if (frames_.empty()) {
      kind = Kind::Top;
    } else {
      const Frame& parent = frames_.back();
      if (parent.kind == Kind::Top && parent.last_key == "entries") kind = Kind::Entries;
      if (parent.kind == Kind::Entries) kind = Kind::Fingerprint;
      if (parent.kind == Kind::Fingerprint && parent.last_key == "modified") kind = Kind::Modified;
    }
    frames_.push_back(Frame{kind, {}, {}});
    return true;
  }
  bool key(string_t& name) override {
    Frame& frame = frames_.back();
    bool is_record = frame.kind == Kind::Top || frame.kind == Kind::Fingerprint || frame.kind == Kind::Modified;
    if (is_record && !frame.keys.insert(name).second) return false;
    // Set before the member's value is reported, so `start_object` can tell which member the new
    // object belongs to.
    frame.last_key = name;
    return true;
  }
  bool end_object() override {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    // An array needs its own frame so that objects inside it see an Other parent. Without it, the
    // inner object of {"entries":[{}]} would be taken for the entries map itself.
    frames_.push_back(Frame{Kind::Other, {}, {}});
    return true;
  }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Kind { Top, Entries, Fingerprint, Modified, Other };
  struct Frame {
    Kind kind;
    std::set<std::string> keys;
    std::string last_key;
  };
  std::vector<Frame> frames_;
};

// A negative number or one with a fraction, such as -1 or 1.0, gives null just as a missing member
// does. The pointer refers into `object` and must not outlive it.
const Json* unsigned_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) return nullptr;
  return &*it;
}

std::optional<VerifiedFingerprint> read_fingerprint(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const Json* size = unsigned_member(value, "size");
  auto modified = value.find("modified");
  auto sha256 = value.find("sha256");
  if (size == nullptr || modified == value.end() || !modified->is_object() || sha256 == value.end() ||
      !sha256->is_string()) {
    return std::nullopt;
  }
  const Json* secs = unsigned_member(*modified, "secs_since_epoch");
  const Json* nanos = unsigned_member(*modified, "nanos_since_epoch");
  if (secs == nullptr || nanos == nullptr) return std::nullopt;
  auto s = secs->get<std::uint64_t>();
  auto n = nanos->get<std::uint64_t>();
  // A nanosecond part of a full second or more is accepted up to the 32-bit limit and simply
  // added: 1 s with 1,500,000,000 ns becomes 2,500,000,000 ns.
  if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  // The time must fit our clock's range (nanoseconds in 64 bits).
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Dividing the room left after `n` keeps the test itself from overflowing. With n = 0 the
  // largest accepted s is 9,223,372,036; with n = 854,775,808 that s would end one nanosecond past
  // the limit and is refused.
  if (s > (kMax - n) / 1'000'000'000ULL) return std::nullopt;
  VerifiedFingerprint fp;
  fp.size = size->get<std::uint64_t>();
  fp.modified = FileTime(std::chrono::nanoseconds(static_cast<std::int64_t>(s * 1'000'000'000ULL + n)));
  fp.sha256 = sha256->get<std::string>();
  return fp;
}

// The largest cache file that is read.
constexpr std::size_t kMaxCacheFileBytes = 4 * 1024 * 1024;

// The cache file's bytes; nothing when it is missing, unreadable, not a regular file (a
// link is not followed, a pipe never waited on) or larger than `kMaxCacheFileBytes`.
std::optional<std::string> read_cache_file(const std::filesystem::path& path) {
  auto bytes = core::read_regular_file(path, kMaxCacheFileBytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

VerificationCache::VerificationCache(std::filesystem::path models_dir) : models_dir_(std::move(models_dir)) {}

std::shared_ptr<VerificationCache> VerificationCache::create(std::filesystem::path models_dir) {
  return std::make_shared<VerificationCache>(std::move(models_dir));
}

std::filesystem::path VerificationCache::file_path() const { return models_dir_ / kVerificationCacheFileName; }

FingerprintMap VerificationCache::snapshot() const {
  std::shared_lock lock(entries_mutex_);
  return entries_;
}

std::optional<FingerprintMap> parse_verification_cache(std::string_view bytes) {
  RepeatedMemberCheck check;
  if (!Json::sax_parse(bytes, &check)) return std::nullopt;
  // The first pass has already refused repeated names in the record objects, so this one tolerates
  // duplicates; otherwise a repeated fingerprint key would refuse the document.
  auto json = core::parse_json(bytes, core::JsonReadOptions{.reject_duplicate_keys = false});
  if (!json || !json->is_object()) return std::nullopt;
  const Json* version = unsigned_member(*json, "version");
  auto entries = json->find("entries");
  if (version == nullptr || version->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max() ||
      entries == json->end() || !entries->is_object()) {
    return std::nullopt;
  }
  FingerprintMap map;
  for (const auto& [key, value] : entries->items()) {
    auto fp = read_fingerprint(value);
    if (!fp) return std::nullopt;
    map.insert_or_assign(key, std::move(*fp));
  }
  if (version->get<std::uint64_t>() != 1) return std::nullopt;
  return map;
}

std::expected<std::string, std::string> serialize_verification_cache(const FingerprintMap& entries) {
  Json doc = Json::object();
  doc["version"] = 1;
  // `out` refers into `doc`, so no further member is added to `doc` while the loop fills it.
  Json& out = doc["entries"] = Json::object();
  for (const auto& [key, fp] : entries) {
    auto since_epoch = fp.modified.time_since_epoch().count();
    // One time before the epoch fails the whole document, since the unsigned members cannot hold
    // it.
    if (since_epoch < 0) return std::unexpected(std::string("SystemTime must be later than UNIX_EPOCH"));
    auto ns = static_cast<std::uint64_t>(since_epoch);
    Json modified = Json::object();
    // A count of 1,700,000,000,123,456,789 ns is split into 1,700,000,000 s and 123,456,789 ns;
    // `read_fingerprint` joins them again.
    modified["secs_since_epoch"] = ns / 1'000'000'000ULL;
    modified["nanos_since_epoch"] = ns % 1'000'000'000ULL;
    Json entry = Json::object();
    entry["size"] = fp.size;
    entry["modified"] = std::move(modified);
    entry["sha256"] = fp.sha256;
    out[key] = std::move(entry);
  }
  return core::dump_json(doc);
}

std::optional<std::string> read_verification_cache_file(const std::filesystem::path& path) {
  return read_cache_file(path);
}

void load_verification_cache(VerificationCache& cache) {
  auto bytes = read_cache_file(cache.file_path());
  if (!bytes) return;
  auto entries = parse_verification_cache(*bytes);
  if (!entries) return;
  // Taken only after reading and parsing, so lookups wait for no more than the move.
  std::unique_lock lock(cache.entries_mutex_);
  cache.entries_ = std::move(*entries);
}

bool lookup_cached_fingerprint(const VerificationCache& cache, std::string_view key, std::string_view expected_sha256,
                               std::uint64_t length, std::optional<FileTime> modified) {
  if (!modified) return false;
  std::shared_lock lock(cache.entries_mutex_);
  auto it = cache.entries_.find(std::string(key));
  if (it == cache.entries_.end()) return false;
  const VerifiedFingerprint& fp = it->second;
  return fp.size == length && fp.modified == *modified && fp.sha256 == expected_sha256;
}

void record_verified_fingerprint(VerificationCache& cache, std::string key, VerifiedFingerprint fingerprint) {
  {
    // The inner block ends the exclusive lock before the rewrite. `persist_verification_cache`
    // takes the same mutex through `snapshot`, and a `std::shared_mutex` must not be locked again
    // by the thread that holds it.
    std::unique_lock lock(cache.entries_mutex_);
    cache.entries_.insert_or_assign(std::move(key), std::move(fingerprint));
  }
  persist_verification_cache(cache);
}

void forget_cached_fingerprint(VerificationCache& cache, std::string_view key) {
  bool removed = false;
  {
    std::unique_lock lock(cache.entries_mutex_);
    removed = cache.entries_.erase(std::string(key)) > 0;
  }
  if (removed) persist_verification_cache(cache);
}

void forget_model_fingerprints(VerificationCache& cache, std::string_view model_id) {
  bool removed = false;
  {
    std::unique_lock lock(cache.entries_mutex_);
    std::erase_if(cache.entries_, [&](const auto& item) {
      const std::string& key = item.first;
      // The character after the prefix must be a slash, so "base" matches "base/a.bin" but not
      // "base-large/a.bin". The length test comes first to keep the index inside the key.
      bool match = key == model_id ||
                   (key.size() > model_id.size() && key.starts_with(model_id) && key[model_id.size()] == '/');
      removed = removed || match;
      return match;
    });
  }
  if (removed) persist_verification_cache(cache);
}

void persist_verification_cache(VerificationCache& cache) {
  // Locked before the snapshot is taken, not just around the write. Otherwise a thread with an
  // older snapshot could write last and undo a newer change in the file. Callers must hold neither
  // mutex.
  std::lock_guard serialise(cache.persist_mutex_);
  FingerprintMap copy = cache.snapshot();
  auto document = serialize_verification_cache(copy);
  if (!document) {
    VL_WARN(kVerificationCacheLogTarget, "Failed to serialize model verification cache: {}", document.error());
    return;
  }
  // After a failed write the entries stay in memory, and the next change tries again with the full
  // map.
  if (auto written = core::write_file_atomically(cache.file_path(), *document); !written) {
    VL_WARN(kVerificationCacheLogTarget, "Failed to persist model verification cache: {}", written.error().message());
  }
}

}  // namespace velmora::models

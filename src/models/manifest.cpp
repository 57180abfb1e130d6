/*
 * Turns the manifest's JSON text into model records, refuses them unless they keep a set of rules,
 * and holds one accepted copy for the process. Reading stops at the first wrong field; the
 * finished records then go through the checks on names, digests, sizes and URLs. A read failure
 * travels as a `ReadError` and becomes the cause of one parse error, while a broken rule is
 * reported as a `ModelError` directly. `checked_in_manifest` takes this path until a load
 * succeeds, then hands out references to the stored result, which `lookup_manifest_model`
 * searches.
 */
#include "models/manifest.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/json.h"
#include "core/unicode.h"

namespace velmora::models {
namespace {

using core::Json;

constexpr std::string_view kParseFailure = "failed to parse checked-in model artifact manifest";

// Reading the JSON form into the records. Each failure is a short reader message that
// becomes the cause of the parse failure.
struct ReadError {
  std::string message;
};

template <class T>
using Read = std::expected<T, ReadError>;

// The pointer leads into `object`, so it is valid only while that JSON tree lives. A key that is
// present with a null value is found here and fails later, in the caller's type check.
Read<const Json*> member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(ReadError{fmt::format("missing field `{}`", key)});
  return &*it;
}

ReadError wrong_type(const Json& value, std::string_view expected) {
  return ReadError{fmt::format("invalid type: {}, expected {}", core::describe_json_value(value), expected)};
}

Read<std::string> read_string(const Json& object, std::string_view key) {
  auto value = member(object, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) return std::unexpected(wrong_type(**value, "a string"));
  return (*value)->get<std::string>();
}

// `max` is the largest accepted value. For `schemaVersion` it is 4294967295, so 4294967296 is
// refused here, which keeps the later narrowing to 32 bits lossless.
Read<std::uint64_t> read_unsigned(const Json& object, std::string_view key, std::uint64_t max) {
  auto value = member(object, key);
  if (!value) return std::unexpected(value.error());
  const Json& v = **value;
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > max) return std::unexpected(ReadError{fmt::format("invalid value: integer `{}`, out of range", n)});
    return n;
  }
  // Unsigned values have returned above, so a negative number such as -1 arrives here and gets its
  // own message instead of the wrong-type one.
  if (v.is_number_integer()) {
    return std::unexpected(ReadError{fmt::format("invalid value: integer `{}`, expected an unsigned integer",
                                                 v.get<std::int64_t>())});
  }
  return std::unexpected(wrong_type(v, "an unsigned integer"));
}

Read<const Json*> read_array(const Json& object, std::string_view key) {
  auto value = member(object, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_array()) return std::unexpected(wrong_type(**value, "a sequence"));
  return *value;
}

// An optional list of texts; empty when the key is absent.
Read<std::vector<std::string>> read_optional_texts(const Json& object, std::string_view key) {
  // Absence gives an empty list, but a key that is present must hold an array of strings; one item
  // of another type fails the whole read.
  std::vector<std::string> texts;
  auto it = object.find(key);
  if (it == object.end()) return texts;
  if (!it->is_array()) return std::unexpected(wrong_type(*it, "a sequence"));
  for (const Json& item : *it) {
    if (!item.is_string()) return std::unexpected(wrong_type(item, "a string"));
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

// The match is exact and case-sensitive, so "GGUF" is refused as an unknown variant.
Read<ModelArtifactKind> read_kind(const Json& object) {
  auto text = read_string(object, "kind");
  if (!text) return std::unexpected(text.error());
  if (*text == "parakeet") return ModelArtifactKind::Parakeet;
  if (*text == "gguf") return ModelArtifactKind::Gguf;
  return std::unexpected(
      ReadError{fmt::format("unknown variant `{}`, expected `parakeet` or `gguf`", *text)});
}

Read<ModelArtifactFormat> read_format(const Json& object) {
  auto text = read_string(object, "format");
  if (!text) return std::unexpected(text.error());
  if (*text == "onnx") return ModelArtifactFormat::Onnx;
  if (*text == "text") return ModelArtifactFormat::Text;
  if (*text == "gguf") return ModelArtifactFormat::Gguf;
  return std::unexpected(
      ReadError{fmt::format("unknown variant `{}`, expected one of `onnx`, `text`, `gguf`", *text)});
}

// Evaluates `expr` once, returns its error from the enclosing function or moves its value into a
// new variable `var`. It expands to several statements and declares two names, so it needs a block
// of its own scope, cannot be the unbraced body of an `if`, and fits only functions that return a
// `Read`.
#define VM_TRY(var, expr)                                  \
  auto var##_result = (expr);                              \
  if (!var##_result) return std::unexpected(var##_result.error()); \
  auto var = std::move(*var##_result)

// Only presence and type are checked here; an empty name or a zero size is read without complaint
// and refused later by `validate_model`. Keys that are not asked for are ignored.
Read<ModelArtifactFile> read_file(const Json& value) {
  if (!value.is_object()) return std::unexpected(wrong_type(value, "struct ModelArtifactFile"));
  ModelArtifactFile file;
  VM_TRY(filename, read_string(value, "filename"));
  VM_TRY(url, read_string(value, "url"));
  VM_TRY(size, read_unsigned(value, "size", std::numeric_limits<std::uint64_t>::max()));
  VM_TRY(sha256, read_string(value, "sha256"));
  VM_TRY(format, read_format(value));
  file.filename = std::move(filename);
  file.url = std::move(url);
  file.size = size;
  file.sha256 = std::move(sha256);
  file.format = format;
  return file;
}

// The order of the reads decides which error is reported when several fields are wrong: with both
// `name` and `license` missing, the message names `name`.
Read<ModelArtifact> read_model(const Json& value) {
  if (!value.is_object()) return std::unexpected(wrong_type(value, "struct ModelArtifact"));
  ModelArtifact model;
  VM_TRY(name, read_string(value, "name"));
  VM_TRY(display_name, read_string(value, "displayName"));
  VM_TRY(kind, read_kind(value));
  VM_TRY(repository, read_string(value, "sourceRepository"));
  VM_TRY(revision, read_string(value, "sourceRevision"));
  VM_TRY(license, read_string(value, "license"));
  VM_TRY(license_url, read_string(value, "licenseUrl"));
  VM_TRY(attribution, read_string(value, "sourceAttribution"));
  // `files` is a pointer into `value`, not a copy; the loop below turns its entries into records
  // while `value` is still alive.
  VM_TRY(files, read_array(value, "files"));
  VM_TRY(placeholders, read_optional_texts(value, "placeholderFields"));
  model.name = std::move(name);
  model.display_name = std::move(display_name);
  model.kind = kind;
  model.source_repository = std::move(repository);
  model.source_revision = std::move(revision);
  model.license = std::move(license);
  model.license_url = std::move(license_url);
  model.source_attribution = std::move(attribution);
  model.placeholder_fields = std::move(placeholders);
  for (const Json& f : *files) {
    VM_TRY(file, read_file(f));
    model.files.push_back(std::move(file));
  }
  return model;
}

// `json` owns the whole tree that `models` points into. The records hold their own strings, so the
// manifest stays valid after the tree is destroyed on return.
Read<ModelArtifactManifest> read_manifest(std::string_view text) {
  auto json = core::parse_json(text);
  if (!json) return std::unexpected(ReadError{json.error().message});
  if (!json->is_object()) return std::unexpected(wrong_type(*json, "struct ModelArtifactManifest"));
  ModelArtifactManifest manifest;
  VM_TRY(schema, read_unsigned(*json, "schemaVersion", std::numeric_limits<std::uint32_t>::max()));
  VM_TRY(models, read_array(*json, "models"));
  manifest.schema_version = static_cast<std::uint32_t>(schema);
  for (const Json& m : *models) {
    VM_TRY(model, read_model(m));
    manifest.models.push_back(std::move(model));
  }
  return manifest;
}

#undef VM_TRY

// True when nothing but white space is left after trimming.

bool is_hex(char c, bool allow_upper) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (allow_upper && c >= 'A' && c <= 'F');
}

// Exactly 40 hex digits in either case. A branch name such as "main" or a shortened hash is
// refused, because what it refers to can change.
bool is_immutable_revision(std::string_view revision) {
  if (revision.size() != 40) return false;
  for (char c : revision) {
    if (!is_hex(c, true)) return false;
  }
  return true;
}

// A SHA-256 digest is 32 bytes, hence 64 hex digits. Unlike a revision, it must be written in
// lower case.
bool is_sha256_text(std::string_view digest) {
  if (digest.size() != 64) return false;
  for (char c : digest) {
    if (!is_hex(c, false)) return false;
  }
  return true;
}

// Checks one model and reports the first broken rule. `host` is the one host that the repository
// and file URLs must be on.
std::expected<void, ModelError> validate_model(const ModelArtifact& model, std::string_view host) {
  if (core::is_blank(model.name) || core::is_blank(model.display_name) || core::is_blank(model.source_attribution) ||
      core::is_blank(model.license)) {
    return std::unexpected(integrity_error("model metadata contains an empty field"));
  }
  if (!is_immutable_revision(model.source_revision)) {
    return std::unexpected(
        integrity_error(fmt::format("model '{}' has a non-immutable source revision", model.name)));
  }
  if (auto url = check_model_source_url(model.source_repository, false, host); !url) {
    return std::unexpected(url.error());
  }
  // The licence text may be on another host, but its URL must still be https and carry no user
  // name or password.
  if (auto url = check_model_source_url(model.license_url, true, host); !url) {
    return std::unexpected(url.error());
  }
  if (model.files.empty()) {
    return std::unexpected(integrity_error(fmt::format("model '{}' contains no files", model.name)));
  }
  // Both halves are needed: two GGUF files fail on the count, and a single ONNX file fails on the
  // format. Front is reached only when the count is 1.
  if (model.kind == ModelArtifactKind::Gguf &&
      (model.files.size() != 1 || model.files.front().format != ModelArtifactFormat::Gguf)) {
    return std::unexpected(
        integrity_error(fmt::format("GGUF model '{}' must contain exactly one GGUF file", model.name)));
  }
  for (std::size_t i = 0; i < model.files.size(); ++i) {
    const ModelArtifactFile& file = model.files[i];
    // Compares with the earlier files only, so each pair is looked at once. Two files of one name
    // would have the same destination path in the model folder.
    for (std::size_t j = 0; j < i; ++j) {
      if (model.files[j].filename == file.filename) {
        return std::unexpected(
            integrity_error(fmt::format("model '{}' repeats filename '{}'", model.name, file.filename)));
      }
    }
    if (!is_safe_leaf_name(file.filename)) {
      return std::unexpected(
          integrity_error(fmt::format("manifest filename '{}' is not a safe leaf name", file.filename)));
    }
    if (file.size == 0 || !is_sha256_text(file.sha256)) {
      return std::unexpected(integrity_error(
          fmt::format("model '{}' has invalid size or SHA-256 metadata for '{}'", model.name, file.filename)));
    }
    // The parsed URL is kept because the pinning test below looks at its path, query and fragment
    // separately.
    auto url = check_model_source_url(file.url, false, host);
    if (!url) return std::unexpected(url.error());
    // The revision must appear as a whole path segment and the path must end in the file name. For
    // file "m.gguf", "/a/b/resolve/<revision>/m.gguf" passes, the two matches sharing the slash
    // before the name, and so does a subfolder between them; "/a/b/resolve/main/m.gguf" fails. The
    // comparison is case-sensitive, so the URL must spell the revision as `source_revision` does.
    std::string pinned_segment = "/resolve/" + model.source_revision + "/";
    bool pinned = url->path.find(pinned_segment) != std::string::npos &&
                  url->path.ends_with("/" + file.filename) && !url->query && !url->fragment;
    if (!pinned) {
      return std::unexpected(integrity_error(
          fmt::format("model '{}' file '{}' is not pinned to its immutable revision", model.name, file.filename)));
    }
  }
  return {};
}

// The process-wide manifest. `loaded` is published once the manifest is valid and is
// read without a lock afterwards; `load_mutex` lets one thread load at a time.
struct ManifestHolder {
  // Also guards `storage` and both overrides, which are read and written only while it is held.
  std::mutex load_mutex;
  std::atomic<const ModelArtifactManifest*> loaded{nullptr};
  // Owns the object `loaded` points to, so it may be reset only after `loaded` is cleared.
  std::unique_ptr<ModelArtifactManifest> storage;
  // When empty, the embedded manifest text is used; `host_override` falls back to `model_host()`
  // in the same way.
  std::optional<std::string> text_override;
  std::optional<std::string> host_override;
  // Counts attempts, including those that fail.
  std::atomic<std::size_t> parse_count{0};
};

// A function-local static is built on the first call, and the language makes that safe when
// several threads arrive together.
ManifestHolder& holder() {
  static ManifestHolder instance;
  return instance;
}

}  // namespace

std::string_view model_host() { return VELMORA_MODEL_HOST; }

// The name is appended to the destination folder, so a separator or ".." could lead out of it.
// Backslashes and drive prefixes are refused on every platform.
bool is_safe_leaf_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
  // Catches "C:" and "C:m.onnx", which contain no separator; "ab:c" passes because its colon is
  // not the second character.
  bool drive_prefix = name.size() >= 2 && name[1] == ':' &&
                      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  return !drive_prefix;
}

// `validate_model` does not look at `placeholder_fields`, so a model with an unknown digest can
// load and be looked up; this check is what turns it away. Other placeholder names do not matter
// here.
std::expected<void, ModelError> check_digest_published(const ModelArtifact& model) {
  for (const std::string& field : model.placeholder_fields) {
    if (field == kPlaceholderDigestField) {
      return std::unexpected(ModelError{
          fmt::format("The published digest of {} is not yet known, so no copy of it can be verified. "
                      "Choose another model.",
                      model.display_name),
          {}});
    }
  }
  return {};
}

// With `allow_any_host` set, `host` is not consulted, but the other conditions still hold. Returns
// the parsed URL so that the caller need not parse it again.
std::expected<core::Url, ModelError> check_model_source_url(std::string_view address, bool allow_any_host,
                                                            std::string_view host) {
  auto url = core::parse_url(address);
  if (!url) return std::unexpected(integrity_error(url.error()));
  if (url->scheme != "https" || !url->username.empty() || !url->password.empty() || url->host.empty()) {
    return std::unexpected(integrity_error(fmt::format("untrusted manifest URL '{}'", address)));
  }
  // The whole host must be equal, so a subdomain of `host` is refused too.
  if (!allow_any_host && url->host != host) {
    return std::unexpected(
        integrity_error(fmt::format("model source URL is not on the pinned upstream host: '{}'", address)));
  }
  return std::move(*url);
}

// The schema number is compared only after the whole text has been read. A text with another
// schema number that also lacks a required field therefore gives the parse failure, not the schema
// error.
std::expected<ModelArtifactManifest, ModelError> parse_and_validate_manifest(std::string_view text,
                                                                             std::string_view host) {
  auto manifest = read_manifest(text);
  if (!manifest) {
    return std::unexpected(error_with_cause(std::string(kParseFailure), ModelError{manifest.error().message, {}}));
  }
  if (manifest->schema_version != 1) {
    return std::unexpected(
        integrity_error(fmt::format("unsupported manifest schema {}", manifest->schema_version)));
  }
  if (manifest->models.empty()) return std::unexpected(integrity_error("manifest contains no models"));
  for (std::size_t i = 0; i < manifest->models.size(); ++i) {
    const ModelArtifact& model = manifest->models[i];
    // `lookup_manifest_model` returns the first match, so a second model of the same name could
    // not be reached.
    for (std::size_t j = 0; j < i; ++j) {
      if (manifest->models[j].name == model.name) {
        return std::unexpected(integrity_error(fmt::format("duplicate model name '{}'", model.name)));
      }
    }
    if (auto ok = validate_model(model, host); !ok) return std::unexpected(ok.error());
  }
  return std::move(*manifest);
}

std::expected<std::reference_wrapper<const ModelArtifactManifest>, ModelError> checked_in_manifest() {
  ManifestHolder& h = holder();
  // The acquire pairs with the release store below: a thread that sees the pointer also sees the
  // finished manifest behind it.
  if (const ModelArtifactManifest* m = h.loaded.load(std::memory_order_acquire)) return std::cref(*m);
  std::lock_guard lock(h.load_mutex);
  // Another thread may have finished loading while this one waited for the lock; without this
  // second look the text would be parsed again and the storage replaced under references already
  // handed out.
  if (const ModelArtifactManifest* m = h.loaded.load(std::memory_order_acquire)) return std::cref(*m);
  std::string_view text = h.text_override ? std::string_view(*h.text_override) : embedded_manifest_text();
  std::string_view host = h.host_override ? std::string_view(*h.host_override) : model_host();
  h.parse_count.fetch_add(1);
  auto manifest = parse_and_validate_manifest(text, host);
  // A failure is not remembered: `loaded` stays null and the next call parses again.
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  h.storage = std::make_unique<ModelArtifactManifest>(std::move(*manifest));
  // Stored last, once `storage` owns the valid manifest, because readers that take the lock-free
  // path use the pointer at once.
  h.loaded.store(h.storage.get(), std::memory_order_release);
  return std::cref(*h.storage);
}

// Returns a copy of the record, which the caller may keep independently of the stored manifest.
// The name must match exactly.
std::expected<ModelArtifact, ModelError> lookup_manifest_model(std::string_view name) {
  auto manifest = checked_in_manifest();
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  for (const ModelArtifact& model : manifest->get().models) {
    if (model.name == name) return model;
  }
  return std::unexpected(integrity_error(fmt::format("model '{}' is absent from the manifest", name)));
}

// Parses nothing itself; the next `checked_in_manifest` call loads `text` and reports its errors.
// An absent `host` restores the built-in one. References from earlier calls end with the old
// storage, so none may still be in use.
void replace_checked_in_manifest_for_tests(std::string text, std::optional<std::string> host) {
  ManifestHolder& h = holder();
  std::lock_guard lock(h.load_mutex);
  h.loaded.store(nullptr, std::memory_order_release);
  h.storage.reset();
  h.text_override = std::move(text);
  h.host_override = std::move(host);
}

// Calls answered from the loaded manifest add nothing, so a test can tell whether it was reused.
std::size_t manifest_parse_count_for_tests() { return holder().parse_count.load(); }

}  // namespace velmora::models

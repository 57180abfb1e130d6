// The model manifest: the fixed list of every model file the program downloads or
// accepts, with exact size, SHA-256 digest and format. It is a JSON document built into
// the program, parsed and validated once, on the first lookup, and read-only after that.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/url.h"
#include "models/model_error.h"

namespace velmora::models {

enum class ModelArtifactKind { Parakeet, Gguf };
enum class ModelArtifactFormat { Onnx, Text, Gguf };

struct ModelArtifactFile {
  std::string filename;  // safe leaf name inside the model's folder
  std::string url;       // https on the model host, pinned to the source revision
  std::uint64_t size = 0;
  std::string sha256;    // 64 lower-case hexadecimal digits
  ModelArtifactFormat format = ModelArtifactFormat::Onnx;
};

struct ModelArtifact {
  std::string name;
  std::string display_name;
  ModelArtifactKind kind = ModelArtifactKind::Parakeet;
  std::string source_repository;
  std::string source_revision;
  std::string license;
  std::string license_url;
  std::string source_attribution;
  std::vector<ModelArtifactFile> files;
  // The fields whose published values are not known yet, from the document's optional
  // `placeholderFields` (for example "files.sha256": the files' digests); empty when
  // every value is the published one.
  std::vector<std::string> placeholder_fields;
};

// The placeholder mark of a model whose file digests are not published yet.
inline constexpr std::string_view kPlaceholderDigestField = "files.sha256";

struct ModelArtifactManifest {
  std::uint32_t schema_version = 0;
  std::vector<ModelArtifact> models;
};

// The host every repository and file address of the built-in manifest must lie on (a
// build-time setting).
std::string_view model_host();

// Parses and validates a manifest document against `host`. Errors: "failed to parse
// checked-in model artifact manifest" (the JSON reader's message as its cause) or an
// integrity error naming the first rule broken. Pure; callable from any thread.
std::expected<ModelArtifactManifest, ModelError> parse_and_validate_manifest(std::string_view text,
                                                                             std::string_view host);

// The validated built-in manifest, loading it on first use. Once loaded it lives until
// the process ends and is never written again. A failed load is returned to this
// caller and retried by the next one. Thread-safe; concurrent first callers wait for one
// load. Blocks only during that first load (a few microseconds of parsing).
std::expected<std::reference_wrapper<const ModelArtifactManifest>, ModelError> checked_in_manifest();

// A copy of the entry whose `name` equals `name` byte for byte, or the load's error, or
// the integrity error "model '{name}' is absent from the manifest". Thread-safe.
std::expected<ModelArtifact, ModelError> lookup_manifest_model(std::string_view name);

// Checks a manifest address: an absolute https URL with no user name or password and a
// host; unless `allow_any_host`, the host must equal `host` exactly. Returns the parsed
// URL or an integrity error.
std::expected<core::Url, ModelError> check_model_source_url(std::string_view address, bool allow_any_host,
                                                            std::string_view host);

// Refuses a model whose file digests are marked as placeholders: no copy of its files
// could ever verify, so a download or an import of it must not start. The error names
// the model and asks for another one.
std::expected<void, ModelError> check_digest_published(const ModelArtifact& model);

// True when `name` is a plain file name under the strictest rules of the platforms we
// know: not empty, no "/" or "\", no drive prefix ("C:x"), not "." or "..".
bool is_safe_leaf_name(std::string_view name);

// Tests only: replaces the built-in document (and the host it is checked against) and
// forgets any loaded manifest. Must not run while a lookup is under way.
void replace_checked_in_manifest_for_tests(std::string text, std::optional<std::string> host = std::nullopt);
// Tests only: how many times the built-in document has been parsed since the start.
std::size_t manifest_parse_count_for_tests();

// The built-in document as it was compiled in.
std::string_view embedded_manifest_text();

}  // namespace velmora::models

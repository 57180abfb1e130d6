/*
 * Proves that a file on disk is the one the manifest describes, going from cheap checks to costly
 * ones: file type and length, then the SHA-256 of the whole content, then a look at the format.
 * The cached path wraps this with a fingerprint of length, modification time and digest, so an
 * unchanged file need not be read again. Blocking work can be handed to the runtime's blocking
 * pool. A separate helper derives the name under which an unfinished download is kept.
 */
#include "models/verification.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/unicode.h"
#include "models/file_facts.h"

namespace velmora::models {
namespace {

constexpr std::size_t kReadBufferSize = 1 << 20;  // 1 MiB

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

// An open file descriptor, closed when it goes out of scope.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::expected<std::unique_ptr<FileHandle>, std::error_code> open_for_reading(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  return std::make_unique<FileHandle>(fd);
}

// Reads up to `size` bytes; fewer only at the end of the file.
std::expected<std::size_t, std::error_code> read_some(int fd, void* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    // A result of 0 means the end of the file, which the callers use to stop their loops.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

// Fills `buffer` completely; the error "failed to fill whole buffer" at an early end.
std::expected<void, ModelError> read_exact(int fd, unsigned char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    auto n = read_some(fd, buffer + done, size - done);
    if (!n) return std::unexpected(file_system_error(n.error()));
    if (*n == 0) return std::unexpected(ModelError{"failed to fill whole buffer", nullptr});
    done += *n;
  }
  return {};
}

// Owns the OpenSSL context so that it is freed on each way out of digest_pass, including the early
// return on a read error and the throw. The pointer may be null after construction and is tested
// before use.
struct DigestContext {
  DigestContext() : ctx(EVP_MD_CTX_new()) {}
  ~DigestContext() { EVP_MD_CTX_free(ctx); }
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;
  EVP_MD_CTX* ctx;
};

// The SHA-256 of everything left to read from `fd`, in lower-case hexadecimal.
std::expected<std::string, ModelError> digest_pass(int fd) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  DigestContext digest;
  // A missing SHA-256 leaves as an exception and not as a ModelError: it says nothing about the
  // file being checked.
  if (digest.ctx == nullptr || EVP_DigestInit_ex(digest.ctx, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is unavailable");
  }
  std::vector<unsigned char> buffer(kReadBufferSize, 0);
  for (;;) {
    auto n = read_some(fd, buffer.data(), buffer.size());
    if (!n) return std::unexpected(file_system_error(n.error()));
    if (*n == 0) break;
    EVP_DigestUpdate(digest.ctx, buffer.data(), *n);
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> raw{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(digest.ctx, raw.data(), &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // The high half comes first, so byte 0xA7 becomes "a7". The digits must be lower-case because
    // the result is compared with the manifest's digest as plain text.
    hex.push_back(kHex[raw[i] >> 4]);
    hex.push_back(kHex[raw[i] & 0x0F]);
  }
  return hex;
}

// Expects a descriptor at the start of the file, since it reads from the current position. For the
// two binary formats a few leading bytes are enough, as the digest has already covered the rest. A
// file too short for them gives a plain read error, not an integrity error.
std::expected<void, ModelError> content_check(int fd, ModelArtifactFormat format) {
  switch (format) {
    case ModelArtifactFormat::Gguf: {
      std::array<unsigned char, 4> magic{};
      if (auto ok = read_exact(fd, magic.data(), magic.size()); !ok) return ok;
      if (magic != std::array<unsigned char, 4>{'G', 'G', 'U', 'F'}) {
        return std::unexpected(integrity_error("verified GGUF file has invalid magic"));
      }
      return {};
    }
    case ModelArtifactFormat::Onnx: {
      unsigned char first = 0;
      if (auto ok = read_exact(fd, &first, 1); !ok) return ok;
      // Field 1 of a ModelProto (ir_version), wire type varint.
      if (first != 0x08) return std::unexpected(integrity_error("verified ONNX file has an invalid ModelProto header"));
      return {};
    }
    case ModelArtifactFormat::Text: {
      // The whole text is gathered before it is validated, because a multi-byte character may be
      // split between two reads and each half alone would look invalid.
      std::string text;
      std::vector<char> buffer(64 * 1024);
      for (;;) {
        auto n = read_some(fd, buffer.data(), buffer.size());
        if (!n) return std::unexpected(file_system_error(n.error()));
        if (*n == 0) break;
        text.append(buffer.data(), *n);
      }
      if (!core::is_valid_utf8(text)) return std::unexpected(integrity_error("verified vocabulary is not UTF-8"));
      // Split on "\n", only the empty text has no line at all.
      if (text.empty()) return std::unexpected(integrity_error("verified vocabulary is empty"));
      return {};
    }
  }
  return {};
}

ModelError wrong_length(const ModelArtifactFile& file, std::uint64_t length) {
  return integrity_error(fmt::format("'{}' is {} bytes; expected exactly {} bytes", file.filename, length, file.size));
}

}  // namespace

// Reads the file without consulting or changing the cache. The length test comes first, so a
// truncated file is refused without hashing it.
VerifyResult verify_artifact_content(const std::filesystem::path& path, const ModelArtifactFile& file) {
  auto facts = query_file_facts(path);
  if (!facts) {
    return std::unexpected(
        error_with_cause(fmt::format("cannot inspect model artifact {}", path.string()), file_system_error(facts.error())));
  }
  if (!facts->is_regular || facts->length != file.size) return std::unexpected(wrong_length(file, facts->length));

  auto handle = open_for_reading(path);
  if (!handle) {
    return std::unexpected(
        error_with_cause(fmt::format("cannot open model artifact {}", path.string()), file_system_error(handle.error())));
  }
  auto digest = digest_pass((*handle)->get());
  // Closes the first descriptor; the digest is a separate value and is still examined below.
  handle->reset();
  if (!digest) return std::unexpected(std::move(digest.error()));
  if (*digest != file.sha256) {
    return std::unexpected(integrity_error(fmt::format("SHA-256 mismatch for '{}'", file.filename)));
  }

  // The digest pass left its descriptor at the end of the file, so the format check opens the path
  // again to begin at the first byte.
  auto again = open_for_reading(path);
  if (!again) return std::unexpected(file_system_error(again.error()));
  return content_check((*again)->get(), file.format);
}

// Looks at the file's facts before and after the full check. Each failure on the way drops the
// entry stored under the key, so an old success cannot outlive a file that has since gone missing,
// changed length or failed its digest.
VerifyResult verify_model_file(VerificationCache& cache, std::string_view key, const std::filesystem::path& path,
                               const ModelArtifactFile& file) {
  auto before = query_file_facts(path);
  if (!before) {
    forget_cached_fingerprint(cache, key);
    return std::unexpected(
        ModelError{fmt::format("cannot inspect model artifact {}: {}", path.string(), before.error().message()), {}});
  }
  if (!before->is_regular || before->length != file.size) {
    forget_cached_fingerprint(cache, key);
    return std::unexpected(wrong_length(file, before->length));
  }
  // The expected digest is part of the question along with length and time, so a hit is tied to
  // what the manifest asks for now.
  if (lookup_cached_fingerprint(cache, key, file.sha256, before->length, before->modified)) return {};

  if (auto checked = verify_artifact_content(path, file); !checked) {
    forget_cached_fingerprint(cache, key);
    return checked;
  }

  // Remember the file only when it did not change while it was read.
  auto after = query_file_facts(path);
  // The file still counts as verified here; only the cache entry is withheld, so this check adds
  // no shortcut for the next call. A file system that gives no modification time ends here too,
  // which makes it valid to dereference the time below.
  if (!after || !before->modified || after->length != before->length || after->modified != before->modified) {
    return {};
  }
  record_verified_fingerprint(cache, std::string(key),
                              VerifiedFingerprint{before->length, *before->modified, file.sha256});
  return {};
}

core::Task<VerifyResult> spawn_verify_model_file(core::Runtime& runtime, std::shared_ptr<VerificationCache> cache,
                                                 std::string key, std::filesystem::path path, ModelArtifactFile file) {
  // The job owns all its inputs: the strings, path and file entry are moved in, and the shared
  // pointer keeps the cache alive until the job ends, even if the caller has let go of it.
  return runtime.spawn_blocking([cache = std::move(cache), key = std::move(key), path = std::move(path),
                                 file = std::move(file)] { return verify_model_file(*cache, key, path, file); });
}

// Adds to the full name instead of replacing the extension, so "m/a.onnx" gives "m/a.onnx.part"
// and files that differ only in extension keep separate partial files.
std::expected<std::filesystem::path, ModelError> partial_download_path(const std::filesystem::path& path) {
  std::filesystem::path filename = path.filename();
  // A trailing separator or "." step names no file of its own: "a/b/." stands for "a/b".
  if ((filename.empty() || filename == ".") && path.has_relative_path()) {
    // Each step drops one trailing piece, so "a/b/" is handled as "a/b". The recursion ends at the
    // latest when nothing is left beyond the root, and that case is refused below.
    return partial_download_path(path.parent_path());
  }
  if (filename.empty() || filename == "." || filename == "..") {
    return std::unexpected(integrity_error("model path has no filename"));
  }
  std::filesystem::path result = path;
  result.replace_filename(filename.native() + ".part");
  return result;
}

}  // namespace velmora::models

/*
 * Supplies the master key that encrypts and decrypts stored secrets. The first call that needs the
 * key loads it from the legacy key file, else from the credential store, else makes a random one,
 * and keeps it in `key_` for the life of the object. A key enters the main credential entry
 * through `store_master_key_in_credential_store`, which first keeps a different key found there
 * under the previous-key entry and afterwards reads its own write back.
 * `migrate_legacy_master_key` removes the key file last, after the stored secrets have been
 * checked against its key.
 */
#include "app/secrets/master_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "app/secrets/base64.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/log.h"
#include "core/random.h"
#include "core/unicode.h"
#include "database/row_decode.h"
#include "database/secret_migration.h"

namespace velmora::secrets {
namespace {

// A key file holds 44 characters of Base64 and perhaps a line end.
constexpr off_t kMaxLegacyKeyFileBytes = 4096;

// The whole file; nothing when it does not exist. Only a small regular file is read: a
// link is not followed and a pipe is never waited on.
std::expected<std::optional<std::string>, std::string> read_whole_file(const std::filesystem::path& path) {
  // O_NONBLOCK lets the open of a pipe return at once, and O_NOFOLLOW makes a link in the last
  // path component fail with ELOOP.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    // Only a missing file counts as "no key file". Other failures stay errors, so that the caller
    // does not go on to use or make a different key.
    if (errno == ENOENT) return std::optional<std::string>{};
    if (errno == ELOOP) return std::unexpected(path.string() + " is a link, which is not followed");
    return std::unexpected(core::os_error_text(errno));
  }
  struct stat st {};
  // The open descriptor is checked, not the path, so the file that was examined is the one that is
  // read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxLegacyKeyFileBytes) {
    ::close(fd);
    return std::unexpected(path.string() + " is not a small regular file");
  }
  std::string text;
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because `close` may change errno.
      int err = errno;
      ::close(fd);
      platform::secure_zero(buffer, sizeof buffer);
      platform::secure_zero(text);
      return std::unexpected(core::os_error_text(err));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // The buffer held key text; the returned string does too, and the caller has to zero it.
  platform::secure_zero(buffer, sizeof buffer);
  return std::optional<std::string>{std::move(text)};
}

bool same_key(std::span<const std::uint8_t> a, MasterKeyView b) {
  // The sizes are compared first because `std::equal` reads as many bytes from `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// The view takes `kMasterKeySize` bytes without looking at the real size, so the length must have
// been checked before. It does not own the bytes and must not outlive them.
MasterKeyView as_key(const platform::SecretBytes& bytes) { return MasterKeyView(bytes.view().data(), kMasterKeySize); }

}  // namespace

// Views returned by `master_key` point into `key_` and end with this object.
SecretStore::~SecretStore() { platform::secure_zero(key_.data(), key_.size()); }

std::expected<MasterKeyView, SecretStoreError> SecretStore::master_key() {
  // The fast path takes no lock: this acquire pairs with the release below, so a thread that sees
  // the flag set also sees the whole key.
  if (filled_.load(std::memory_order_acquire)) return MasterKeyView(key_);
  std::lock_guard lock(load_mutex_);
  // Another thread may have loaded the key while this one waited for the lock.
  if (filled_.load(std::memory_order_acquire)) return MasterKeyView(key_);
  auto loaded = load_master_key();
  // The flag stays unset after a failure, so the next call tries the load again.
  if (!loaded) return std::unexpected(loaded.error());
  std::copy(loaded->view().begin(), loaded->view().end(), key_.begin());
  filled_.store(true, std::memory_order_release);
  return MasterKeyView(key_);
}

std::expected<std::string, SecretStoreError> SecretStore::encrypt_secret(std::string_view plaintext) {
  auto key = master_key();
  if (!key) return std::unexpected(key.error());
  return encrypt_with_key(*key, plaintext);
}

std::expected<std::string, SecretStoreError> SecretStore::decrypt_if_encrypted(std::string_view value) {
  // A value without the prefix is returned as it is and needs no key, so it can be read even when
  // the credential store is unavailable.
  if (!has_stored_secret_prefix(value)) return std::string(value);
  auto key = master_key();
  if (!key) return std::unexpected(key.error());
  return decrypt_secret(*key, value);
}

// An error at any stage ends the load instead of falling through to the next source. Going on to a
// fresh key after a failed read would leave the secrets encrypted with the old key unreadable.
std::expected<platform::SecretBytes, SecretStoreError> SecretStore::load_master_key() {
  auto path = legacy_master_key_path();
  if (!path) return std::unexpected(SecretStoreError::key_unavailable("no key-file path"));
  auto legacy = read_legacy_master_key(*path);
  if (!legacy) return std::unexpected(legacy.error());
  // The key file wins over a key in the credential store. It is copied there but stays on disk;
  // `migrate_legacy_master_key` is what removes it.
  if (*legacy) {
    if (auto stored = store_master_key_in_credential_store(as_key(**legacy)); !stored) {
      return std::unexpected(stored.error());
    }
    return std::move(**legacy);
  }
  auto existing = read_master_key_from_credential_store();
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return std::move(**existing);
  // The store was searched in full (an unlocked default collection) and holds no key.
  platform::SecretBytes fresh(kMasterKeySize);
  core::fill_random(fresh.mutable_view());
  // The new key is handed out only once it has been stored and read back; a secret encrypted with
  // a key that was not kept could not be decrypted after a restart.
  if (auto stored = store_master_key_in_credential_store(as_key(fresh)); !stored) {
    return std::unexpected(stored.error());  // `fresh` is zeroed on the way out
  }
  return fresh;
}

// An empty optional means that there is no file. A file that exists but holds no proper key is an
// error, so it is not mistaken for a missing one.
std::expected<std::optional<platform::SecretBytes>, SecretStoreError> SecretStore::read_legacy_master_key(
    const std::filesystem::path& path) {
  auto file = read_whole_file(path);
  if (!file) return std::unexpected(SecretStoreError::key_unavailable(file.error()));
  if (!*file) return std::optional<platform::SecretBytes>{};
  std::string& text = **file;
  // Zeroes the file's text on every return below. It refers into `file`, which is declared earlier
  // and so is destroyed later.
  struct ZeroOnExit {
    std::string& text;
    ~ZeroOnExit() { platform::secure_zero(text); }
  } zero{text};
  if (!core::is_valid_utf8(text)) {
    return std::unexpected(SecretStoreError::key_unavailable("stream did not contain valid UTF-8"));
  }
  // The strict decoder refuses a line end as an invalid symbol, so white space around the key is
  // trimmed first.
  auto decoded = base64_decode(core::trim_unicode_white_space(text));
  if (!decoded) return std::unexpected(SecretStoreError::encoding(decoded.error()));
  if (decoded->size() != kMasterKeySize) {
    return std::unexpected(SecretStoreError::encoding("master key has an invalid length"));
  }
  return std::optional<platform::SecretBytes>{std::move(*decoded)};
}

std::expected<std::unique_ptr<platform::CredentialEntry>, SecretStoreError> SecretStore::master_key_entry(
    const char* account) {
  if (!config_.credentials) return std::unexpected(SecretStoreError::key_unavailable("no credential store"));
  auto entry = config_.credentials->entry(kCredentialService, account);
  if (!entry) return std::unexpected(SecretStoreError::key_unavailable(entry.error()));
  return std::move(*entry);
}

// The three outcomes matter to `keep_replaced_key`: an empty optional is no entry, an Encoding
// error is an entry of the wrong length, and any other error means that the store could not be
// read.
std::expected<std::optional<platform::SecretBytes>, SecretStoreError> SecretStore::read_master_key_from_credential_store(
    const char* account) {
  auto entry = master_key_entry(account);
  if (!entry) return std::unexpected(entry.error());
  auto secret = (*entry)->get_secret();
  if (!secret) return std::unexpected(SecretStoreError::key_unavailable(secret.error()));
  if (!*secret) return std::optional<platform::SecretBytes>{};
  if ((*secret)->size() != kMasterKeySize) {
    return std::unexpected(SecretStoreError::encoding("secure-storage master key has an invalid length"));
  }
  return std::move(*secret);
}

// Must run before the main entry is overwritten. With A in the main entry and B coming in, A is
// copied to the previous-key entry when that is empty or holds B; when it holds a third key C, the
// call fails and both entries stay as they are.
std::expected<void, SecretStoreError> SecretStore::keep_replaced_key(MasterKeyView key) {
  auto current = read_master_key_from_credential_store();
  if (!current) {
    // An entry of the wrong length is no key and is replaced; a store that cannot be
    // read is not written either.
    if (current.error().kind() == SecretStoreError::Kind::Encoding) return {};
    return std::unexpected(current.error());
  }
  // An empty main entry, or one that already holds `key`, loses nothing by the write.
  if (!*current || same_key((*current)->view(), key)) return {};
  // A key kept earlier is given up only for one that stays in use: when it is the key
  // going into the main entry now. Any other kept key blocks the replacement.
  auto earlier = read_master_key_from_credential_store(kPreviousMasterKeyAccount);
  // A previous-key entry of the wrong length passes this check and is overwritten below.
  if (!earlier && earlier.error().kind() != SecretStoreError::Kind::Encoding) return std::unexpected(earlier.error());
  if (earlier && *earlier) {
    // This also lets a replacement that stopped between keeping the old key and writing the new
    // one be repeated.
    if (same_key((*earlier)->view(), as_key(**current))) return {};  // kept already
    if (!same_key((*earlier)->view(), key)) {
      return std::unexpected(SecretStoreError::key_unavailable(
          "another master key is kept under the previous-key entry already; the master key was left unchanged"));
    }
  }
  auto previous = master_key_entry(kPreviousMasterKeyAccount);
  if (!previous) return std::unexpected(previous.error());
  if (auto written = (*previous)->set_secret((*current)->view()); !written) {
    return std::unexpected(SecretStoreError::key_unavailable(written.error()));
  }
  // Read back while the main entry still holds the key, so a copy that was not retained stops the
  // replacement in time.
  auto check = read_master_key_from_credential_store(kPreviousMasterKeyAccount);
  if (!check) return std::unexpected(check.error());
  if (!*check || !same_key((*check)->view(), as_key(**current))) {
    return std::unexpected(SecretStoreError::key_unavailable("secure storage did not retain the previous master key"));
  }
  VL_WARN("app_lib::secrets", "Kept the replaced master key under the credential entry \"{}\"",
          kPreviousMasterKeyAccount);
  return {};
}

std::expected<void, SecretStoreError> SecretStore::store_master_key_in_credential_store(MasterKeyView key) {
  // A failure here returns before the main entry is touched.
  if (auto kept = keep_replaced_key(key); !kept) return std::unexpected(kept.error());
  auto entry = master_key_entry();
  if (!entry) return std::unexpected(entry.error());
  if (auto written = (*entry)->set_secret(key); !written) {
    return std::unexpected(SecretStoreError::key_unavailable(written.error()));
  }
  // A successful write is not taken as proof; the entry is read again and compared byte for byte.
  auto check = read_master_key_from_credential_store();
  if (!check) return std::unexpected(check.error());
  if (!*check) return std::unexpected(SecretStoreError::key_unavailable("secure storage did not retain the master key"));
  if (!same_key((*check)->view(), key)) {
    return std::unexpected(SecretStoreError::key_unavailable("secure-storage master-key verification failed"));
  }
  return {};
}

// Any error returns with the key file still in place, so the migration can be run again. On a
// repeat the main entry already holds the same key and `keep_replaced_key` has nothing to do.
std::expected<void, SecretStoreError> SecretStore::migrate_legacy_master_key(const database::SqlitePool& pool) {
  auto path = legacy_master_key_path();
  if (!path) return std::unexpected(SecretStoreError::key_unavailable("no key-file path"));
  auto legacy = read_legacy_master_key(*path);
  if (!legacy) return std::unexpected(legacy.error());
  if (!*legacy) return {};
  MasterKeyView key = as_key(**legacy);
  if (auto stored = store_master_key_in_credential_store(key); !stored) return std::unexpected(stored.error());

  for (const auto& entry : database::SECRET_COLUMNS) {
    auto sql = fmt::format("SELECT {} FROM {} WHERE id = '1' LIMIT 1", database::quote_identifier(entry.column),
                           entry.table);
    auto row = pool.fetch_optional(sql);
    if (!row) return std::unexpected(SecretStoreError::key_unavailable(row.error().text()));
    // No row with this id means no secret in this column to check.
    if (!*row) continue;
    const auto* text = std::get_if<std::string>(&(*row)->value(0));
    if (text == nullptr) continue;  // NULL (or a value that cannot hold a stored secret)
    // One value that the file's key fails to decrypt stops the migration before the file is
    // removed.
    if (auto ok = decrypts_with_key(key, *text); !ok) return std::unexpected(ok.error());
  }

  // This API key sits inside a JSON text, so it has to be parsed out and checked apart from the
  // columns above.
  auto row = pool.fetch_optional("SELECT customOpenAIConfig FROM settings WHERE id = '1' LIMIT 1");
  if (!row) return std::unexpected(SecretStoreError::key_unavailable(row.error().text()));
  if (*row) {
    if (const auto* text = std::get_if<std::string>(&(*row)->value(0))) {
      auto json = core::parse_json(*text, {.reject_duplicate_keys = false});
      if (!json) return std::unexpected(SecretStoreError::encoding(json.error().message));
      // JSON that is not an object, or has no text under "apiKey", holds nothing to check and does
      // not stop the migration; text that fails to parse does.
      if (json->is_object()) {
        auto it = json->find("apiKey");
        if (it != json->end() && it->is_string()) {
          auto& api_key = it->get_ref<std::string&>();
          auto ok = decrypts_with_key(key, api_key);
          // Zeroed before the result is looked at, so the parsed copy is cleared on success and on
          // failure.
          platform::secure_zero(api_key);
          if (!ok) return std::unexpected(ok.error());
        }
      }
    }
  }

  std::error_code ec;
  // `remove` returns false without an error when the file is already gone, which counts as
  // success.
  if (!std::filesystem::remove(*path, ec) && ec) {
    return std::unexpected(SecretStoreError::key_unavailable(core::os_error_text(ec.value())));
  }
  (*legacy)->clear();
  VL_INFO("app_lib::secrets", "Migrated the legacy master key into OS secure storage");
  return {};
}

}  // namespace velmora::secrets

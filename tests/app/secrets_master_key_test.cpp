// The master key: its load order, the credential store's answers, the legacy key file
// and the kept previous key. Uses the in-memory credential store.
#include <gtest/gtest.h>

#include <thread>

#include "app/secrets/base64.h"
#include "app/secrets/master_key.h"
#include "platform/credentials/fake_credential_store.h"
#include "support/temp_dir.h"

namespace velmora::secrets {
namespace {

using Kind = SecretStoreError::Kind;
using Bytes = std::vector<std::uint8_t>;

Bytes key_bytes(std::uint8_t fill) { return Bytes(kMasterKeySize, fill); }

// Every store made here shares one fake credential store and one folder but has its own loaded
// key, so making a second store stands for a later start of the program.
class MasterKeyTest : public ::testing::Test {
 protected:
  // Passing no path stands for a program that has no data folder.
  std::unique_ptr<SecretStore> make_store(std::optional<std::filesystem::path> legacy) {
    return std::make_unique<SecretStore>(SecretStoreConfig{fake, std::move(legacy)});
  }
  std::unique_ptr<SecretStore> make_store() { return make_store(dir / ".master-key"); }
  std::optional<Bytes> stored(const char* account = kMasterKeyAccount) {
    return fake->peek(kCredentialService, account);
  }
  // The file holds the key as base64 text. The default suffix ends it with a newline, which the
  // loader has to strip before the strict decoding.
  void write_legacy(const Bytes& key, const std::string& suffix = "\n") {
    velmora::testing::write_file(dir / ".master-key", base64_encode(key) + suffix);
  }

  velmora::testing::TempDir dir;
  std::shared_ptr<platform::FakeCredentialStore> fake = std::make_shared<platform::FakeCredentialStore>();
};

// With neither a legacy file nor a stored entry, a key is generated, written to the credential
// store and then kept in memory.
TEST_F(MasterKeyTest, FirstStartGeneratesStoresAndKeepsOneKey) {
  auto store = make_store();
  auto key = store->master_key();
  ASSERT_TRUE(key) << key.error().debug();
  Bytes loaded(key->begin(), key->end());
  EXPECT_EQ(stored(), loaded);
  // An all-zero key would mean that the buffer was never filled.
  EXPECT_NE(loaded, key_bytes(0));
  // The cell keeps it: no further store calls.
  int reads = fake->reads();
  EXPECT_EQ(Bytes(store->master_key()->begin(), store->master_key()->end()), loaded);
  EXPECT_EQ(fake->reads(), reads);
  // A later process reads the same key back.
  auto later = make_store();
  auto again = later->master_key();
  EXPECT_EQ(Bytes(again->begin(), again->end()), loaded);
  // Nothing was replaced, so there is no previous key to keep.
  EXPECT_FALSE(stored(kPreviousMasterKeyAccount));
}

TEST_F(MasterKeyTest, UnusableStoreIsKeyUnavailableAndNeverGeneratesAKey) {
  // A key already exists. Taking the read error for an empty store would put a new key over it and
  // make everything encrypted so far unreadable.
  fake->put(kCredentialService, kMasterKeyAccount, key_bytes(7));
  // A locked keyring answers reads with an error: never "no entry".
  fake->set_read_error("the default keyring is locked");
  auto store = make_store();
  auto key = store->master_key();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), SecretStoreError::key_unavailable("the default keyring is locked"));
  EXPECT_EQ(fake->writes(), 0);
  // A failed load is not remembered, which is what allows the same store object to succeed below
  // once reads work again.
  EXPECT_FALSE(store->master_key_loaded());
  // Unlocked later: the next use loads the existing key.
  fake->set_read_error(std::nullopt);
  auto later = store->master_key();
  ASSERT_TRUE(later);
  EXPECT_EQ(Bytes(later->begin(), later->end()), key_bytes(7));

  // An unreachable store gives the same kind of error as a locked one, with its own message passed
  // on as the detail.
  fake->set_unreachable("Cannot autolaunch D-Bus without X11 $DISPLAY");
  auto unreachable = make_store()->master_key();
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().detail(), "Cannot autolaunch D-Bus without X11 $DISPLAY");
}

// A 31-byte entry is no usable key but may still matter to someone, so the load reports it and
// writes nothing. The second round shows that a repeated attempt neither repairs nor replaces it.
TEST_F(MasterKeyTest, WrongLengthEntryFailsEveryLoadAndIsNeverReplaced) {
  fake->put(kCredentialService, kMasterKeyAccount, Bytes(31, 1));
  auto store = make_store();
  for (int i = 0; i < 2; ++i) {
    auto key = store->master_key();
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), SecretStoreError::encoding("secure-storage master key has an invalid length"));
  }
  EXPECT_EQ(stored(), Bytes(31, 1));
  EXPECT_EQ(fake->writes(), 0);
}

// After writing a new key the store reads it back and compares. That is how a write that reports
// success but keeps nothing, or keeps other bytes, is noticed before anything gets encrypted with
// a key that would be lost.
TEST_F(MasterKeyTest, WriteFailuresAndBadReadBacksAreKeyUnavailable) {
  struct Case {
    const char* name;
    std::function<void(platform::FakeCredentialStore&)> arrange;
    std::string detail;
  };
  std::vector<Case> cases = {
      {"write refused", [](auto& f) { f.set_write_error("Cannot create an item in a locked collection"); },
       "Cannot create an item in a locked collection"},
      {"write forgotten", [](auto& f) { f.set_forget_writes(true); }, "secure storage did not retain the master key"},
      {"other bytes kept", [](auto& f) { f.set_write_override(Bytes(kMasterKeySize, 9)); },
       "secure-storage master-key verification failed"},
  };
  for (const auto& c : cases) {
    // Each case needs its own fake, because an injected failure stays set. The folder has no
    // legacy file, so every case reaches the generation of a key.
    auto store_fake = std::make_shared<platform::FakeCredentialStore>();
    c.arrange(*store_fake);
    SecretStore store(SecretStoreConfig{store_fake, dir / ".master-key"});
    auto key = store.master_key();
    ASSERT_FALSE(key) << c.name;
    EXPECT_EQ(key.error(), SecretStoreError::key_unavailable(c.detail)) << c.name;
    EXPECT_FALSE(store.master_key_loaded()) << c.name;
  }
}

// The missing path is noticed before the credential store is asked, as the read count of 0 shows.
TEST_F(MasterKeyTest, NoDataFolderMeansNoKeyEvenWithAStoredOne) {
  fake->put(kCredentialService, kMasterKeyAccount, key_bytes(3));
  auto key = make_store(std::nullopt)->master_key();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), SecretStoreError::key_unavailable("no key-file path"));
  EXPECT_EQ(fake->reads(), 0);
}

// The legacy file takes precedence over the stored entry. Key 2 from the file becomes the main
// key, and key 1, which it pushes out, moves to the previous-key account. The odd suffix shows
// that trailing blanks and line ends are ignored.
TEST_F(MasterKeyTest, LegacyKeyWinsAndTheReplacedKeyIsKept) {
  fake->put(kCredentialService, kMasterKeyAccount, key_bytes(1));
  write_legacy(key_bytes(2), "  \r\n");
  auto store = make_store();
  auto key = store->master_key();
  ASSERT_TRUE(key) << key.error().debug();
  EXPECT_EQ(Bytes(key->begin(), key->end()), key_bytes(2));
  EXPECT_EQ(stored(), key_bytes(2));
  EXPECT_EQ(stored(kPreviousMasterKeyAccount), key_bytes(1));
  EXPECT_TRUE(std::filesystem::exists(dir / ".master-key")) << "only the migration deletes the file";

  // Loading again with the same legacy key keeps the kept key as it is.
  ASSERT_TRUE(make_store()->master_key());
  // By now the main entry equals the file, so this load replaces nothing, and key 1 is not pushed
  // out by key 2.
  EXPECT_EQ(stored(kPreviousMasterKeyAccount), key_bytes(1));
}

// The file and the entry hold the same key, so there is no replacement and nothing to keep.
TEST_F(MasterKeyTest, SameKeyIsNotKeptTwice) {
  fake->put(kCredentialService, kMasterKeyAccount, key_bytes(2));
  write_legacy(key_bytes(2));
  ASSERT_TRUE(make_store()->master_key());
  EXPECT_FALSE(stored(kPreviousMasterKeyAccount));
}

// If the old key cannot be saved, the load fails and the main entry stays. Going on would destroy
// the only copy of key 1.
TEST_F(MasterKeyTest, KeyIsNotReplacedWhenItCannotBeKept) {
  fake->put(kCredentialService, kMasterKeyAccount, key_bytes(1));
  write_legacy(key_bytes(2));
  fake->set_write_error("write refused");
  auto key = make_store()->master_key();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().kind(), Kind::KeyUnavailable);
  EXPECT_EQ(stored(), key_bytes(1));
}

// A key kept earlier is never overwritten by a later replacement, unless it is the
// very key that goes back into the main entry.
TEST_F(MasterKeyTest, AnEarlierKeptKeyIsNeverOverwritten) {
  // Main is 1, kept is 3 and the file brings 2. There is one place for a previous key, so
  // replacing 1 would lose either 1 or 3, and the load is refused with both entries unchanged.
  fake->put(kCredentialService, kMasterKeyAccount, key_bytes(1));
  fake->put(kCredentialService, kPreviousMasterKeyAccount, key_bytes(3));
  write_legacy(key_bytes(2));
  auto refused = make_store()->master_key();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Kind::KeyUnavailable);
  EXPECT_EQ(stored(), key_bytes(1));
  EXPECT_EQ(stored(kPreviousMasterKeyAccount), key_bytes(3));

  // The legacy key is the kept one: it goes back into use and the current key is kept.
  write_legacy(key_bytes(3));
  // Main is 1, and both the kept key and the file are 3. As 3 moves into the main entry, its old
  // place can take 1 without losing a key.
  auto key = make_store()->master_key();
  ASSERT_TRUE(key) << key.error().debug();
  EXPECT_EQ(stored(), key_bytes(3));
  EXPECT_EQ(stored(kPreviousMasterKeyAccount), key_bytes(1));

  // The current key is kept already: nothing more to write there.
  fake->put(kCredentialService, kMasterKeyAccount, key_bytes(1));
  // Main and kept are both 1 now, so 4 can replace the main entry while 1 stays available.
  write_legacy(key_bytes(4));
  ASSERT_TRUE(make_store()->master_key());
  EXPECT_EQ(stored(), key_bytes(4));
  EXPECT_EQ(stored(kPreviousMasterKeyAccount), key_bytes(1));
}

// A legacy file that exists but cannot be used ends the load. Falling back to the stored entry
// would hide that secrets may depend on the key in the file.
TEST_F(MasterKeyTest, BadLegacyFilesFailTheLoadAndLeaveTheStoreAlone) {
  fake->put(kCredentialService, kMasterKeyAccount, key_bytes(1));
  struct Case {
    std::string content;
    Kind kind;
    std::string detail;
  };
  // 31 and 33 bytes decode well and fail only on length. A 32-byte key takes 44 characters
  // including one "=", so cutting at 43 removes the padding. Bytes that are not text count as a
  // file that cannot be read, hence the other kind.
  std::vector<Case> cases = {
      {base64_encode(Bytes(31, 5)), Kind::Encoding, "master key has an invalid length"},
      {base64_encode(Bytes(33, 5)), Kind::Encoding, "master key has an invalid length"},
      {"not base64!", Kind::Encoding, ""},
      {base64_encode(key_bytes(5)).substr(0, 43), Kind::Encoding, ""},  // padding missing
      {"\xFF\xFE", Kind::KeyUnavailable, ""},
  };
  for (const auto& c : cases) {
    velmora::testing::write_file(dir / ".master-key", c.content);
    auto key = make_store()->master_key();
    ASSERT_FALSE(key) << c.content;
    EXPECT_EQ(key.error().kind(), c.kind) << key.error().debug();
    if (!c.detail.empty()) {
      EXPECT_EQ(key.error().detail(), c.detail);
    }
  }
  EXPECT_EQ(fake->reads(), 0) << "the store is not consulted";
  EXPECT_EQ(stored(), key_bytes(1));

  // A folder where the file should be is a file error.
  std::filesystem::remove(dir / ".master-key");
  std::filesystem::create_directory(dir / ".master-key");
  auto key = make_store()->master_key();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().kind(), Kind::KeyUnavailable);
}

// Eight threads need the key at once while none exists yet. If two of them generated one, the
// later write would replace the earlier key, and texts encrypted with that one could not be read
// again.
TEST_F(MasterKeyTest, ConcurrentFirstUsesShareOneLoad) {
  auto store = make_store();
  std::vector<std::thread> threads;
  std::vector<std::string> texts(8);
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop goes on changing it. Each thread writes only
    // its own element, so `texts` needs no lock.
    threads.emplace_back([&, i] { texts[i] = store->encrypt_secret("x").value_or("failed"); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(fake->writes(), 1);
  for (const auto& text : texts) EXPECT_EQ(store->decrypt_if_encrypted(text).value_or("bad"), "x");
}

// With the credential store unreachable any attempt to load the key fails, so the values that come
// back unchanged prove that no key was asked for.
TEST_F(MasterKeyTest, PlainValuesNeverLoadTheKey) {
  fake->set_unreachable("no bus");
  auto store = make_store();
  EXPECT_EQ(store->decrypt_if_encrypted("plain").value(), "plain");
  EXPECT_EQ(store->decrypt_if_encrypted("enc:v1").value(), "enc:v1");
  EXPECT_EQ(store->decrypt_if_encrypted("").value(), "");
  // The full prefix marks this value as encrypted. The error is about the unavailable storage and
  // not about the short content, so the key is loaded before the content is examined.
  auto failed = store->decrypt_if_encrypted("enc:v1:AAAA");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "secure credential storage is unavailable");
  EXPECT_FALSE(store->encrypt_secret("x"));
}

}  // namespace
}  // namespace velmora::secrets

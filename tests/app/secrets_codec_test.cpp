// The stored-secret text form and its strict base64.
#include <gtest/gtest.h>

#include "app/secrets/base64.h"
#include "app/secrets/stored_secret.h"

namespace velmora::secrets {
namespace {

using Kind = SecretStoreError::Kind;

// Makes a repeatable key whose bytes rise by 7: seed 1 gives 1, 8, 15 and so on, cut to eight
// bits. Two different seeds differ in every byte.
std::array<std::uint8_t, kMasterKeySize> test_key(std::uint8_t seed) {
  std::array<std::uint8_t, kMasterKeySize> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + i * 7);
  return key;
}

TEST(StoredSecretTest, RoundTripsAndNeverRepeatsItsText) {
  auto key = test_key(1);
  // The samples cover empty text, plain ASCII, multi-byte characters, which must survive the UTF-8
  // check on decryption, and a long value.
  for (std::string plain : {std::string(), std::string("sk-live-123"), std::string("Grüße, 会議 🎙"), std::string(1000, 'x')}) {
    auto first = encrypt_with_key(key, plain);
    auto second = encrypt_with_key(key, plain);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->starts_with("enc:v1:"));
    EXPECT_NE(*first, *second) << "a fresh nonce each time";
    // 7 + 4 * ceil((28 + n) / 3) characters.
    EXPECT_EQ(first->size(), 7 + 4 * ((28 + plain.size() + 2) / 3));
    EXPECT_EQ(decrypt_secret(key, *first).value(), plain);
    EXPECT_EQ(decrypt_secret(key, *second).value(), plain);
  }
  // An empty secret still carries a 12-byte nonce and a 16-byte tag. Those 28 bytes need 10 groups
  // of 4 characters, and with the 7 of the prefix that makes 47.
  EXPECT_EQ(encrypt_with_key(key, "")->size(), 47u);
}

TEST(StoredSecretTest, EveryChangedByteFailsAuthentication) {
  auto key = test_key(2);
  auto stored = encrypt_with_key(key, "secret").value();
  // Skips the 7 characters of "enc:v1:" to get at the raw sealed bytes.
  auto sealed = base64_decode(std::string_view(stored).substr(7)).value();
  std::vector<std::uint8_t> bytes(sealed.view().begin(), sealed.view().end());
  // 12 bytes of nonce, 6 for the text "secret" and 16 of tag. The loop below therefore changes
  // each of the three parts in turn.
  ASSERT_EQ(bytes.size(), 12u + 6u + 16u);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Starts from an untouched copy each time, so exactly one bit differs from the valid value.
    auto changed = bytes;
    changed[i] ^= 0x01;
    auto result = decrypt_secret(key, "enc:v1:" + base64_encode(changed));
    ASSERT_FALSE(result) << "byte " << i;
    EXPECT_EQ(result.error().kind(), Kind::Crypto) << "byte " << i;
  }
  // A wrong key gives the same kind of error as a changed byte, and the displayed message does not
  // tell the two apart.
  auto other = decrypt_secret(test_key(3), stored);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind(), Kind::Crypto);
  EXPECT_EQ(other.error().display(), "stored credential could not be decrypted");
}

TEST(StoredSecretTest, MalformedValuesGiveTheirErrors) {
  auto key = test_key(4);
  struct Case {
    std::string value;
    Kind kind;
    std::string detail;  // "" when any detail will do
  };
  // The lengths mark the limits: 11 bytes cannot hold the nonce and count as an encoding error, 12
  // to 27 hold it but not a whole tag, and 28 is complete for an empty text and fails only at
  // authentication. The rows after that break the base64 itself.
  std::vector<Case> cases = {
      {"enc:v1:", Kind::Encoding, "ciphertext too short"},
      {"enc:v1:" + base64_encode(std::vector<std::uint8_t>(11, 1)), Kind::Encoding, "ciphertext too short"},
      {"enc:v1:" + base64_encode(std::vector<std::uint8_t>(12, 1)), Kind::Crypto, ""},
      {"enc:v1:" + base64_encode(std::vector<std::uint8_t>(27, 1)), Kind::Crypto, ""},
      {"enc:v1:" + base64_encode(std::vector<std::uint8_t>(28, 1)), Kind::Crypto, "authentication failed"},
      {"enc:v1:AAAA AAA", Kind::Encoding, ""},       // a space
      {"enc:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", Kind::Encoding, ""},  // unpadded
      {"enc:v1:AAB=", Kind::Encoding, ""},           // non-zero trailing bits
      {"enc:v1:AA=A", Kind::Encoding, ""},           // padding inside
      {"enc:v1:AAAA-_==", Kind::Encoding, ""},       // URL alphabet
  };
  for (const auto& c : cases) {
    auto result = decrypt_secret(key, c.value);
    ASSERT_FALSE(result) << c.value;
    EXPECT_EQ(result.error().kind(), c.kind) << c.value << " gave " << result.error().debug();
    if (!c.detail.empty()) {
      EXPECT_EQ(result.error().detail(), c.detail) << c.value;
    }
  }
}

TEST(StoredSecretTest, PlainValuesPassUnchanged) {
  auto key = test_key(5);
  // The prefix must match exactly, in lower case, from the first character and with its last
  // colon. Everything else is returned as plain text.
  for (std::string value : {"", "enc:v1", "plain key", "ENC:V1:abc", " enc:v1:AAAA"}) {
    EXPECT_EQ(decrypt_secret(key, value).value(), value);
    // True here means only that the value can be read with this key, not that it was ever
    // encrypted.
    EXPECT_TRUE(decrypts_with_key(key, value));
  }
  // The prefix is complete this time, but "AAAA" decodes to just 3 bytes, too few for a nonce.
  EXPECT_FALSE(decrypts_with_key(key, "enc:v1:AAAA"));
}

// Encryption accepts any bytes, and the check comes on the way back. Authentication succeeds
// first, so the error is Encoding and not Crypto.
TEST(StoredSecretTest, PlaintextThatIsNotUtf8IsAnEncodingError) {
  auto key = test_key(6);
  // In order: a byte that UTF-8 never uses, a sequence cut short, an encoded surrogate and an
  // overlong form.
  for (std::string bytes : {std::string("\xFF"), std::string("ok\xC3"), std::string("\xED\xA0\x80"), std::string("\xC0\xAF")}) {
    auto stored = encrypt_with_key(key, bytes).value();
    auto result = decrypt_secret(key, stored);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), Kind::Encoding);
  }
}

TEST(Base64Test, DecodesOnlyTheCanonicalForm) {
  struct Case {
    std::string text;
    bool ok;
    std::vector<std::uint8_t> bytes;
  };
  // Unused trailing bits must be zero. In "AAF=" the F stands for 5, binary 000101, whose last two
  // bits belong to no byte; "AAE=" ends in 000100 and is the one accepted spelling of the bytes 0
  // and 1.
  std::vector<Case> cases = {
      {"", true, {}},
      {"AA==", true, {0}},
      {"AAE=", true, {0, 1}},
      {"AAEC", true, {0, 1, 2}},
      {"+/+/", true, {0xFB, 0xFF, 0xBF}},
      {"AB==", false, {}},
      {"AAF=", false, {}},
      {"AA", false, {}},
      {"AA=", false, {}},
      {"A===", false, {}},
      {"====", false, {}},
      {"AA==AA==", false, {}},
      {"AA\n==", false, {}},
  };
  for (const auto& c : cases) {
    auto result = base64_decode(c.text);
    EXPECT_EQ(result.has_value(), c.ok) << "'" << c.text << "'";
    if (result && c.ok) {
      EXPECT_EQ(std::vector<std::uint8_t>(result->view().begin(), result->view().end()), c.bytes) << c.text;
      // Encoding the bytes again must give the same text, which holds because each byte sequence
      // has a single accepted form.
      EXPECT_EQ(base64_encode(c.bytes), c.text);
    }
  }
}

TEST(SecretStoreErrorTest, DisplayHidesTheDetailAndDebugQuotesIt) {
  auto error = SecretStoreError::key_unavailable("say \"no\"");
  EXPECT_EQ(error.display(), "secure credential storage is unavailable");
  EXPECT_EQ(error.debug(), R"(KeyUnavailable("say \"no\""))");
  EXPECT_EQ(SecretStoreError::encoding("x").display(), "stored credential data is invalid");
  EXPECT_EQ(SecretStoreError::crypto("x").debug(), R"(Crypto("x"))");
}

}  // namespace
}  // namespace velmora::secrets

// The credential store's contract (platform/credentials/credential_store.h), written once
// and run against both forms: the Secret Service through libsecret (the keyring of the
// test services, unlocked) and the in-memory fake. Each test keeps its entries under a
// service name of its own, so that other tests and programs on that keyring never see
// them. What only one form does is beside: libsecret_credential_store_test.cpp (a service
// that never answers), tests/app (a locked keyring, the fake's failure switches).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/random.h"
#include "platform/credentials/credential_store.h"
#include "platform/credentials/fake_credential_store.h"
#include "support/contract_forms.h"
#include "support/session_bus.h"

namespace velmora::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct LibsecretStoreForm {
  static constexpr const char* kName = "Libsecret";
  static std::optional<std::string> unavailable() {
    if (!velmora::testing::test_services_present()) return "needs the session bus of scripts/with-test-services.sh";
    return std::nullopt;
  }
  std::shared_ptr<CredentialStore> store = make_libsecret_credential_store({.timeout = std::chrono::seconds(20)});
};

struct FakeStoreForm {
  static constexpr const char* kName = "Fake";
  static std::optional<std::string> unavailable() { return std::nullopt; }
  std::shared_ptr<CredentialStore> store = std::make_shared<FakeCredentialStore>();
};

template <class Form>
class CredentialStoreContract : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = Form::unavailable()) GTEST_SKIP() << *why;
  }

  std::unique_ptr<CredentialEntry> entry(const std::string& service, const std::string& account) {
    auto made = form.store->entry(service, account);
    EXPECT_TRUE(made) << service << " / " << account << ": " << (made ? "" : made.error());
    return made ? std::move(*made) : nullptr;
  }
  // The entry's secret; nothing for no entry, and a failure for an error.
  std::optional<Bytes> read(CredentialEntry& entry) {
    auto secret = entry.get_secret();
    EXPECT_TRUE(secret) << secret.error();
    if (!secret || !*secret) return std::nullopt;
    return Bytes((*secret)->view().begin(), (*secret)->view().end());
  }

  const std::string service = "com.velmora.app.test-" + core::uuid_v4();
  Form form;
};

using CredentialForms = ::testing::Types<LibsecretStoreForm, FakeStoreForm>;
TYPED_TEST_SUITE(CredentialStoreContract, CredentialForms, velmora::testing::FormName);

TYPED_TEST(CredentialStoreContract, AnEntryNeverWrittenIsNoEntry) {
  auto entry = this->entry(this->service, "master-key");
  ASSERT_TRUE(entry);
  auto secret = entry->get_secret();
  ASSERT_TRUE(secret) << secret.error();
  EXPECT_FALSE(secret->has_value());
}

// Secrets are raw bytes: read back byte for byte through another handle of the entry.
TYPED_TEST(CredentialStoreContract, ReadsBackEverySecretByteForByte) {
  Bytes key(32);
  core::fill_random(key);
  key[0] = 0;  // a leading NUL, and one inside
  key[17] = 0;
  Bytes every_byte(256);
  for (std::size_t i = 0; i < every_byte.size(); ++i) every_byte[i] = static_cast<std::uint8_t>(255 - i);
  Bytes long_secret(4096);
  core::fill_random(long_secret);
  struct Case {
    const char* what;
    Bytes secret;
  };
  const Case cases[] = {
      {"a key with NUL bytes", key},
      {"every byte value", every_byte},
      {"4 KiB", long_secret},
      {"one byte", Bytes{0x80}},
  };
  for (const auto& c : cases) {
    auto writer = this->entry(this->service, c.what);
    ASSERT_TRUE(writer) << c.what;
    ASSERT_TRUE(writer->set_secret(c.secret)) << c.what;
    auto reader = this->entry(this->service, c.what);
    ASSERT_TRUE(reader) << c.what;
    EXPECT_EQ(this->read(*reader), c.secret) << c.what;
  }
}

// A write replaces the entry's secret for every handle of it; entries of another account
// or another service stay apart.
TYPED_TEST(CredentialStoreContract, AWriteReplacesTheSecretOfThatEntryOnly) {
  auto first = this->entry(this->service, "master-key");
  auto second = this->entry(this->service, "master-key");
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->set_secret(Bytes(32, 0x11)));
  EXPECT_EQ(this->read(*second), Bytes(32, 0x11));
  ASSERT_TRUE(second->set_secret(Bytes(32, 0x5A)));
  EXPECT_EQ(this->read(*first), Bytes(32, 0x5A));

  auto other_account = this->entry(this->service, "master-key.previous");
  auto other_service = this->entry(this->service + ".other", "master-key");
  ASSERT_TRUE(other_account && other_service);
  EXPECT_EQ(this->read(*other_account), std::nullopt);
  EXPECT_EQ(this->read(*other_service), std::nullopt);
  ASSERT_TRUE(other_account->set_secret(Bytes(16, 0x22)));
  EXPECT_EQ(this->read(*first), Bytes(32, 0x5A));
}

// Callers on several threads at once: each with its own entry reads back what it wrote,
// and two writing one entry through one handle leave one of their secrets whole.
TYPED_TEST(CredentialStoreContract, CallersOnSeveralThreadsAtOnce) {
  constexpr int kThreads = 4;
  std::vector<std::string> faults(kThreads);
  std::vector<std::thread> callers;
  for (int i = 0; i < kThreads; ++i) {
    callers.emplace_back([&, i] {
      auto made = this->form.store->entry(this->service, "account-" + std::to_string(i));
      if (!made) {
        faults[i] = "entry: " + made.error();
        return;
      }
      for (int round = 0; round < 3; ++round) {
        Bytes secret(32, static_cast<std::uint8_t>(i * 16 + round));
        if (auto written = (*made)->set_secret(secret); !written) {
          faults[i] = "write: " + written.error();
          return;
        }
        auto read = (*made)->get_secret();
        if (!read || !*read || Bytes((*read)->view().begin(), (*read)->view().end()) != secret) {
          faults[i] = "round " + std::to_string(round) + " did not read back its own secret";
          return;
        }
      }
    });
  }
  for (auto& caller : callers) caller.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(faults[i], "") << "caller " << i;

  auto shared = this->entry(this->service, "shared");
  ASSERT_TRUE(shared);
  const Bytes one(32, 0xA1), other(32, 0xB2);
  std::thread writer_one([&] { EXPECT_TRUE(shared->set_secret(one)); });
  std::thread writer_other([&] { EXPECT_TRUE(shared->set_secret(other)); });
  writer_one.join();
  writer_other.join();
  auto left = this->read(*shared);
  EXPECT_TRUE(left == one || left == other);
}

}  // namespace
}  // namespace velmora::platform

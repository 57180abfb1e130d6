// The Secret Service through libsecret. Every call runs with a GCancellable that a
// watchdog cancels at the store's time-out, so a service that hangs (a prompt nobody
// answers, a wedged daemon) cannot hold the caller for ever.
#include <libsecret/secret.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/credentials/credential_store.h"

namespace velmora::platform {
namespace {

// The flag makes a search compare the attributes alone, so an item stored under another schema
// name with the same service and account matches too. The null entry ends the attribute list.
const SecretSchema kSchema = {
    "com.velmora.app.Credential",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// A cancellable that is cancelled when `timeout` passes before the guard goes away.
class Deadline {
 public:
  // The thread starts in the constructor body, when the members it uses are already initialised.
  // It sleeps until the destructor sets `done_` or the timeout passes; the predicate keeps a
  // spurious wake-up from ending the wait.
  explicit Deadline(std::chrono::milliseconds timeout) : cancellable_(g_cancellable_new()) {
    watchdog_ = std::thread([this, timeout] {
      std::unique_lock lock(mutex_);
      if (!cv_.wait_for(lock, timeout, [this] { return done_; })) {
        // Set before the cancel, so a call that fails because of the cancel already finds
        // `expired()` true and is reported as a time-out.
        expired_ = true;
        g_cancellable_cancel(cancellable_);
      }
    });
  }
  // `done_` changes under the mutex so that the watchdog cannot miss it between testing the
  // predicate and going to sleep. The join must come before the unref, since the thread may still
  // be using the cancellable.
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    watchdog_.join();
    g_object_unref(cancellable_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  GCancellable* get() const { return cancellable_; }
  bool expired() {
    std::lock_guard lock(mutex_);
    return expired_;
  }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool expired_ = false;
  std::thread watchdog_;
};

// Frees the error on every way out of the scope. `out()` does not clear an earlier error, so a
// holder may serve a second call only if the first one left none, as in `get_secret`.
struct GErrorHolder {
  GError* error = nullptr;
  ~GErrorHolder() {
    if (error) g_error_free(error);
  }
  GError** out() { return &error; }
};

std::string error_text(GErrorHolder& err, Deadline& deadline, std::chrono::milliseconds timeout,
                       std::string_view what) {
  // The deadline is tested first because a cancelled call also sets an error, whose text would
  // speak of a cancellation and hide the time-out.
  if (deadline.expired()) {
    return fmt::format("the Secret Service did not answer within {} ms ({})", timeout.count(), what);
  }
  if (err.error != nullptr && err.error->message != nullptr) return err.error->message;
  return fmt::format("the Secret Service failed ({})", what);
}

// Builds the table from name and value pairs closed by a null, and drops its reference at scope
// end, so early returns release it too.
struct AttributesHolder {
  GHashTable* table;
  AttributesHolder(const std::string& service, const std::string& account)
      : table(secret_attributes_build(&kSchema, "service", service.c_str(), "account", account.c_str(), nullptr)) {}
  ~AttributesHolder() { g_hash_table_unref(table); }
};

// Takes over the caller's reference to `service` and drops it in the destructor. Each public call
// makes one Deadline and passes it to every step, so the steps share one budget: with 10000 ms and
// a search that took 7000 ms, loading the secret has 3000 ms left.
class LibsecretEntry final : public CredentialEntry {
 public:
  LibsecretEntry(SecretService* service, std::string service_name, std::string account,
                 std::chrono::milliseconds timeout)
      : service_(service), service_name_(std::move(service_name)), account_(std::move(account)), timeout_(timeout) {}
  ~LibsecretEntry() override { g_object_unref(service_); }

  std::expected<std::optional<SecretBytes>, std::string> get_secret() override {
    Deadline deadline(timeout_);
    AttributesHolder attributes(service_name_, account_);
    GErrorHolder err;
    // Locked items are listed too (their secrets are not loaded), so that a locked
    // keyring holding the entry is told apart from an entry that does not exist.
    GList* items = secret_service_search_sync(service_, &kSchema, attributes.table, SECRET_SEARCH_ALL,
                                              deadline.get(), err.out());
    if (err.error != nullptr) return std::unexpected(error_text(err, deadline, timeout_, "search"));
    std::vector<SecretItem*> found;
    // These pointers are borrowed from the `items` list and are valid only until `release` runs.
    for (GList* l = items; l != nullptr; l = l->next) found.push_back(SECRET_ITEM(l->data));
    auto release = [&] { g_list_free_full(items, g_object_unref); };

    if (found.empty()) {
      release();
      // The empty search result alone is no proof of absence; this check turns a locked or missing
      // default collection into an error first.
      auto usable = check_default_collection(deadline);
      if (!usable) return std::unexpected(usable.error());
      return std::optional<SecretBytes>{};
    }
    // One locked match fails the whole read, even beside unlocked ones: it could be the newest
    // item, and picking an older one would return an outdated secret.
    for (SecretItem* item : found) {
      if (secret_item_get_locked(item)) {
        release();
        return std::unexpected(std::string("the keyring that holds this entry is locked"));
      }
    }
    // Several matching items: the most recently changed one holds the current secret.
    SecretItem* item = *std::max_element(found.begin(), found.end(), [](SecretItem* a, SecretItem* b) {
      // Of items changed at 100, 300 and 300, the first one with 300 is taken, since max_element
      // keeps the earliest of equals. The range is not empty here, so the result can be
      // dereferenced.
      return secret_item_get_modified(a) < secret_item_get_modified(b);
    });
    if (!secret_item_load_secret_sync(item, deadline.get(), err.out())) {
      auto text = error_text(err, deadline, timeout_, "read");
      release();
      return std::unexpected(text);
    }
    // The value comes with a reference of its own, so it outlives the items released on the next
    // line.
    SecretValue* value = secret_item_get_secret(item);
    release();
    if (value == nullptr) return std::unexpected(std::string("the Secret Service returned no secret for the entry"));
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    // The bytes are copied before the unref because `data` points into the value.
    SecretBytes bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), length));
    secret_value_unref(value);
    return std::optional<SecretBytes>{std::move(bytes)};
  }

  std::expected<void, std::string> set_secret(std::span<const std::uint8_t> secret) override {
    Deadline deadline(timeout_);
    // Writing into a locked collection would ask the user for the password; refuse
    // instead, the caller reports the store as unavailable.
    auto usable = check_default_collection(deadline);
    if (!usable) return std::unexpected(usable.error());
    AttributesHolder attributes(service_name_, account_);
    // The length is passed explicitly, so zero bytes inside a binary secret do not cut it short.
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), "application/octet-stream");
    GErrorHolder err;
    // The label is for people browsing the keyring; lookups go by the attributes. Service "mail"
    // and account "work" give "mail (work)".
    std::string label = fmt::format("{} ({})", service_name_, account_);
    gboolean stored = secret_service_store_sync(service_, &kSchema, attributes.table, SECRET_COLLECTION_DEFAULT,
                                                label.c_str(), value, deadline.get(), err.out());
    // Released before the result is tested, so success and failure both pass through it.
    secret_value_unref(value);
    if (!stored) return std::unexpected(error_text(err, deadline, timeout_, "write"));
    return {};
  }

 private:
  // A null collection without an error means that the default alias points nowhere, so the error
  // has to be tested first. Items are not loaded, as only the lock state matters here.
  std::expected<void, std::string> check_default_collection(Deadline& deadline) {
    GErrorHolder err;
    SecretCollection* collection = secret_collection_for_alias_sync(service_, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, deadline.get(), err.out());
    if (err.error != nullptr) return std::unexpected(error_text(err, deadline, timeout_, "default collection"));
    if (collection == nullptr) return std::unexpected(std::string("the Secret Service has no default keyring"));
    bool locked = secret_collection_get_locked(collection);
    g_object_unref(collection);
    if (locked) return std::unexpected(std::string("the default keyring is locked"));
    return {};
  }

  SecretService* service_;
  std::string service_name_;
  std::string account_;
  std::chrono::milliseconds timeout_;
};

class LibsecretStore final : public CredentialStore {
 public:
  explicit LibsecretStore(LibsecretOptions options) : options_(options) {}

  std::expected<std::unique_ptr<CredentialEntry>, std::string> entry(std::string_view service,
                                                                    std::string_view account) override {
    Deadline deadline(options_.timeout);
    GErrorHolder err;
    // Opening the session here makes a failure show when the handle is made and not at the first
    // read. The reference obtained passes to the entry, which later starts new deadlines of its
    // own from the same timeout.
    SecretService* secret_service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.get(), err.out());
    if (secret_service == nullptr) return std::unexpected(error_text(err, deadline, options_.timeout, "connect"));
    return std::make_unique<LibsecretEntry>(secret_service, std::string(service), std::string(account),
                                            options_.timeout);
  }

 private:
  LibsecretOptions options_;
};

}  // namespace

std::shared_ptr<CredentialStore> make_libsecret_credential_store(LibsecretOptions options) {
  return std::make_shared<LibsecretStore>(options);
}

}  // namespace velmora::platform

#include "platform/secret_store.hpp"

#include <libsecret/secret.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string.h>

#include "base/channel.hpp"
#include "base/thread.hpp"
#include "platform/process_state.hpp"

namespace platform::secret_store {

std::atomic<std::chrono::milliseconds::rep> answer_wait_ms{DEFAULT_ANSWER_WAIT.count()};

namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = [] {
    SecretSchema made{};
    made.name = "app.tavrin.Secret";
    made.flags = SECRET_SCHEMA_NONE;
    made.attributes[0] = {"name", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return &kSchema;
}

// The binary items' schema: attributes service and account, as a keychain's generic password.
const SecretSchema* binary_schema() {
  static const SecretSchema kSchema = [] {
    SecretSchema made{};
    made.name = "app.tavrin.Voiceprints";
    made.flags = SECRET_SCHEMA_NONE;
    made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return &kSchema;
}

constexpr const char* kOctetStream = "application/octet-stream";

// A copy of the bytes for a SecretValue, which frees it through `wipe_copy`: the copy is
// preceded by its length, so that the whole of it is wiped before it is freed.
gchar* secret_copy(const SecretBytes& bytes) {
  auto* block = static_cast<unsigned char*>(g_malloc(sizeof(std::size_t) + bytes.size() + 1));
  const std::size_t size = bytes.size();
  ::memcpy(block, &size, sizeof size);
  if (size > 0) ::memcpy(block + sizeof size, bytes.data(), size);
  block[sizeof size + size] = 0;
  return reinterpret_cast<gchar*>(block + sizeof size);
}

void wipe_copy(gpointer data) {
  auto* block = static_cast<unsigned char*>(data) - sizeof(std::size_t);
  std::size_t size = 0;
  ::memcpy(&size, block, sizeof size);
  ::explicit_bzero(block, sizeof size + size + 1);
  g_free(block);
}

// "disabled:" is D-Bus's own word for "no session bus here"; libsecret is not even started then.
bool bus_disabled() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address != nullptr && std::string_view(address).starts_with("disabled:");
}

constexpr std::string_view kNoBus = "no session bus";

// Takes the error's text and frees it.
std::string take_text(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "the secret store failed";
  if (error != nullptr) g_error_free(error);
  return text;
}

constexpr std::string_view kNoAnswer = "the secret store did not answer in time";
constexpr std::string_view kEarlierCall = "the secret store has not answered an earlier request yet";

// libsecret's calls wait for as long as the Secret Service takes, and a locked keyring takes as
// long as its unlock prompt stays unanswered. So every call runs on one worker thread, in the
// order it was made, and its caller waits `answer_wait_ms` at most. While an earlier call still
// runs, a lookup gives up at once, and a store or a clear gives up too but stays queued: once the
// store answers it holds the last change asked of it, as if every call had gone through in turn.
// A job owns copies of what it needs, since its caller may be long gone when it runs.
class Worker {
 public:
  static Worker& get() {
    static Worker* worker = new Worker();  // lives as long as the process; its thread may be blocked
    return *worker;
  }

  template <class T>
  std::expected<T, std::string> call(std::function<std::expected<T, std::string>()> job, bool change) {
    bool behind_earlier = false;
    {
      std::lock_guard lock(mutex_);
      if (unanswered_ > 0) {
        if (!change) return std::unexpected(std::string(kEarlierCall));
        behind_earlier = true;
      }
      ++unanswered_;
    }
    auto [reply, answer] = base::oneshot<std::expected<T, std::string>>();
    // A job is a std::function, which must be copyable: the reply is shared. One that comes after
    // the caller gave up goes nowhere.
    auto shared_reply = std::make_shared<base::OneshotSender<std::expected<T, std::string>>>(std::move(reply));
    auto posted = jobs_->send([this, job = std::move(job), shared_reply] {
      auto value = job();
      {
        std::lock_guard lock(mutex_);
        --unanswered_;
      }
      (void)std::move(*shared_reply).send(std::move(value));
    });
    if (!posted) {
      std::lock_guard lock(mutex_);
      --unanswered_;
      return std::unexpected(std::string("the secret store could not be reached"));
    }
    if (behind_earlier) return std::unexpected(std::string(kEarlierCall));
    auto value = answer.recv_timeout(std::chrono::milliseconds(answer_wait_ms.load(std::memory_order_relaxed)));
    if (!value) return std::unexpected(std::string(kNoAnswer));
    return std::move(*value);
  }

 private:
  Worker() {
    auto [sender, receiver] = base::unbounded_channel<std::function<void()>>();
    jobs_.emplace(std::move(sender));
    // Without the thread every call fails: its job is refused and nothing waits for it.
    auto thread = base::try_spawn("secret-store", [jobs = std::move(receiver)]() mutable {
      while (auto job = jobs.recv()) (*job)();
    });
    if (thread) thread->detach();
  }

  std::optional<base::Sender<std::function<void()>>> jobs_;
  std::mutex mutex_;
  int unanswered_ = 0;  // calls queued or running; guarded by mutex_
};

}  // namespace

void set_answer_wait(std::chrono::milliseconds wait) { answer_wait_ms.store(wait.count(), std::memory_order_relaxed); }

std::expected<void, std::string> store(std::string_view name, std::string_view label, std::string_view secret) {
  if (bus_disabled()) return std::unexpected(std::string(kNoBus));
  return Worker::get().call<void>(
      [key = std::string(name), shown = std::string(label), value = std::string(secret)]()
          -> std::expected<void, std::string> {
        GError* error = nullptr;
        const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, shown.c_str(),
                                                           value.c_str(), nullptr, &error, "name", key.c_str(), nullptr);
        if (!stored || error != nullptr) return std::unexpected(take_text(error));
        return {};
      },
      true);
}

std::expected<std::optional<std::string>, std::string> lookup(std::string_view name) {
  if (bus_disabled()) return std::unexpected(std::string(kNoBus));
  return Worker::get().call<std::optional<std::string>>(
      [key = std::string(name)]() -> std::expected<std::optional<std::string>, std::string> {
        GError* error = nullptr;
        gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "name", key.c_str(), nullptr);
        if (error != nullptr) return std::unexpected(take_text(error));
        if (found == nullptr) return std::optional<std::string>();
        std::string value(found);
        secret_password_free(found);
        return std::optional<std::string>(std::move(value));
      },
      false);
}

std::expected<void, std::string> clear(std::string_view name) {
  if (bus_disabled()) return std::unexpected(std::string(kNoBus));
  return Worker::get().call<void>(
      [key = std::string(name)]() -> std::expected<void, std::string> {
        GError* error = nullptr;
        secret_password_clear_sync(schema(), nullptr, &error, "name", key.c_str(), nullptr);
        if (error != nullptr) return std::unexpected(take_text(error));
        return {};
      },
      true);
}

SecretBytes::SecretBytes(std::size_t size) : bytes_(size, 0) {}
SecretBytes::SecretBytes(const unsigned char* data, std::size_t size) : bytes_(data, data + size) {}
SecretBytes::SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  if (this != &other) {
    wipe();
    bytes_ = other.bytes_;
  }
  return *this;
}
SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}
SecretBytes::~SecretBytes() { wipe(); }

void SecretBytes::wipe() {
  if (bytes_.capacity() > 0) ::explicit_bzero(bytes_.data(), bytes_.capacity());
  bytes_.clear();
}

std::expected<void, Failure> store_binary(const BinaryItem& item, std::string_view label, const SecretBytes& secret) {
  if (bus_disabled()) return std::unexpected(Failure{std::string(kNoBus)});
  auto done = Worker::get().call<void>(
      [item, shown = std::string(label), value = secret]() -> std::expected<void, std::string> {
        SecretValue* secret_value = secret_value_new_full(secret_copy(value), static_cast<gssize>(value.size()),
                                                          kOctetStream, &wipe_copy);
        GError* error = nullptr;
        const gboolean stored = secret_password_store_binary_sync(
            binary_schema(), SECRET_COLLECTION_DEFAULT, shown.c_str(), secret_value, nullptr, &error, "service",
            item.service.c_str(), "account", item.account.c_str(), nullptr);
        secret_value_unref(secret_value);
        if (!stored || error != nullptr) return std::unexpected(take_text(error));
        return {};
      },
      true);
  if (!done) return std::unexpected(Failure{std::move(done).error()});
  return {};
}

std::expected<std::optional<SecretBytes>, Failure> lookup_binary(const BinaryItem& item) {
  if (bus_disabled()) return std::unexpected(Failure{std::string(kNoBus)});
  auto found = Worker::get().call<std::optional<SecretBytes>>(
      [item]() -> std::expected<std::optional<SecretBytes>, std::string> {
        GError* error = nullptr;
        SecretValue* value = secret_password_lookup_binary_sync(binary_schema(), nullptr, &error, "service",
                                                                item.service.c_str(), "account",
                                                                item.account.c_str(), nullptr);
        if (error != nullptr) {
          if (value != nullptr) secret_value_unref(value);
          return std::unexpected(take_text(error));
        }
        if (value == nullptr) return std::optional<SecretBytes>();
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        SecretBytes out(reinterpret_cast<const unsigned char*>(bytes), length);
        // The value's own buffer is wiped before libsecret frees it.
        if (bytes != nullptr && length > 0) ::explicit_bzero(const_cast<gchar*>(bytes), length);
        secret_value_unref(value);
        return std::optional<SecretBytes>(std::move(out));
      },
      false);
  if (!found) return std::unexpected(Failure{std::move(found).error()});
  return std::move(*found);
}

std::expected<void, Failure> clear_binary(const BinaryItem& item) {
  if (bus_disabled()) return std::unexpected(Failure{std::string(kNoBus)});
  auto done = Worker::get().call<void>(
      [item]() -> std::expected<void, std::string> {
        GError* error = nullptr;
        secret_password_clear_sync(binary_schema(), nullptr, &error, "service", item.service.c_str(), "account",
                                   item.account.c_str(), nullptr);
        if (error != nullptr) return std::unexpected(take_text(error));
        return {};
      },
      true);
  if (!done) return std::unexpected(Failure{std::move(done).error()});
  return {};
}

}  // namespace platform::secret_store

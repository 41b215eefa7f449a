#pragma once
// The desktop's secret store (the Secret Service, through libsecret): one secret per name, kept
// in the default collection. Every call fails with a text when no secret store answers on the
// session bus, and gives up when the store has not answered within the answer wait: a locked
// keyring answers only once its unlock prompt is answered, which may be never.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_state.hpp"

namespace platform::secret_store {

// Long enough for a keyring that answers at all, short enough that loading and saving settings
// behind a locked one goes on without it.
inline constexpr std::chrono::milliseconds DEFAULT_ANSWER_WAIT{3000};
// How long each call waits for the store's answer is `set_answer_wait`'s (in
// platform/process_state.hpp; tests shorten it).

// Stores `secret` under `name` (replacing what was there) with a label the user sees in the
// keyring's manager.
std::expected<void, std::string> store(std::string_view name, std::string_view label, std::string_view secret);
// The secret under `name`; none when there is none.
std::expected<std::optional<std::string>, std::string> lookup(std::string_view name);
// Removes the secret under `name`; a missing one is no failure.
std::expected<void, std::string> clear(std::string_view name);

// --- Binary items --------------------------------------------------------------------------
// A secret of raw bytes (type "application/octet-stream"), kept under a schema of its own whose
// attributes are a service and an account: bytes go whole, a zero byte included, where the text
// secrets above would stop at it.

// Bytes that are overwritten with zeros over their whole allocation when they are released.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size);
  SecretBytes(const unsigned char* data, std::size_t size);
  SecretBytes(const SecretBytes&);
  SecretBytes& operator=(const SecretBytes&);
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

 private:
  void wipe();
  std::vector<unsigned char> bytes_;
};

// Where a binary secret stands: its service and account attributes. The label is what the
// keyring's manager shows.
struct BinaryItem {
  std::string service;
  std::string account;
};

// Why a binary call failed: `text` is the store's own message ("no session bus" when there is
// none, the locked or refusing collection's error, or the answer wait's).
struct Failure {
  std::string text;
};

// Adds the item, or replaces its secret when one with these attributes exists.
std::expected<void, Failure> store_binary(const BinaryItem& item, std::string_view label, const SecretBytes& secret);
// The item's secret; none when there is no such item.
std::expected<std::optional<SecretBytes>, Failure> lookup_binary(const BinaryItem& item);
// Removes the item; a missing one is no failure.
std::expected<void, Failure> clear_binary(const BinaryItem& item);

}  // namespace platform::secret_store

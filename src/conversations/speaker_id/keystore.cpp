#include "speaker_id/keystore.hpp"

#include <sodium.h>

#include <utility>

#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "platform/secret_store.hpp"

// The app's bundle identifier, a build setting (src/CMakeLists.txt).
#ifndef TAVRIN_BUNDLE_IDENTIFIER
#define TAVRIN_BUNDLE_IDENTIFIER "app.tavrin.Tavrin"
#endif

namespace tavrin::speaker_id::keystore {

namespace {

constexpr std::string_view kWrongLength = "the kept voiceprint key is not 32 bytes";

platform::secret_store::BinaryItem item_of(const std::filesystem::path& folder) { return {service(), account(folder)}; }

class SystemStore : public Store {
 public:
  base::Result<std::optional<KeyBytes>> read_key(const std::filesystem::path& folder) override {
    auto found = platform::secret_store::lookup_binary(item_of(folder));
    if (!found) return std::unexpected(base::Report("the system keyring refused the voiceprint key: " + found.error().text));
    if (!*found) return std::optional<KeyBytes>();
    const platform::secret_store::SecretBytes& bytes = **found;  // wiped when `found` goes
    if (bytes.size() != KEY_BYTES) return std::unexpected(base::Report(kWrongLength));
    KeyBytes key;
    std::copy(bytes.data(), bytes.data() + KEY_BYTES, key.data());
    return std::optional<KeyBytes>(key);
  }

  base::Result<void> store_key(const std::filesystem::path& folder, const KeyBytes& key) override {
    const platform::secret_store::SecretBytes bytes(key.data(), KEY_BYTES);
    auto stored = platform::secret_store::store_binary(
        item_of(folder), desktop::i18n::translate("Tavrin voiceprint key"), bytes);
    if (!stored) return std::unexpected(base::Report("the system keyring did not keep the voiceprint key: " + stored.error().text));
    return {};
  }
};

struct Installed {
  std::mutex mutex;
  std::shared_ptr<Store> store;
};
Installed& installed() {
  static Installed* slot = new Installed();
  return *slot;
}

std::shared_ptr<Store> current() {
  Installed& slot = installed();
  std::lock_guard lock(slot.mutex);
  if (!slot.store) slot.store = system_store();
  return slot.store;
}

}  // namespace

KeyBytes::~KeyBytes() { ::sodium_memzero(bytes_.data(), bytes_.size()); }

std::string service() { return std::string(TAVRIN_BUNDLE_IDENTIFIER) + ".voiceprints"; }

std::string account(const std::filesystem::path& folder) { return base::unicode::utf8_lossy_subparts(folder.native()); }

base::Result<std::optional<KeyBytes>> read_key(const std::filesystem::path& folder) { return current()->read_key(folder); }

base::Result<void> store_key(const std::filesystem::path& folder, const KeyBytes& key) {
  return current()->store_key(folder, key);
}

std::shared_ptr<Store> system_store() {
  static const std::shared_ptr<Store> keyring = std::make_shared<SystemStore>();
  return keyring;
}

void install_store_for_tests(std::shared_ptr<Store> store) {
  Installed& slot = installed();
  std::lock_guard lock(slot.mutex);
  slot.store = store ? std::move(store) : system_store();
}

base::Result<std::optional<KeyBytes>> MemoryStore::read_key(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  ++reads_;
  if (refuse_read_) return std::unexpected(base::Report("the system keyring refused the voiceprint key: refused by the test"));
  auto found = items_.find(account(folder));
  if (found == items_.end()) return std::optional<KeyBytes>();
  if (found->second.size() != KEY_BYTES) return std::unexpected(base::Report(kWrongLength));
  KeyBytes key;
  std::copy(found->second.begin(), found->second.end(), key.data());
  return std::optional<KeyBytes>(key);
}

base::Result<void> MemoryStore::store_key(const std::filesystem::path& folder, const KeyBytes& key) {
  std::lock_guard lock(mutex_);
  ++stores_;
  if (refuse_store_) return std::unexpected(base::Report("the system keyring did not keep the voiceprint key: refused by the test"));
  items_[account(folder)] = std::string(reinterpret_cast<const char*>(key.data()), KEY_BYTES);
  return {};
}

void MemoryStore::put_raw(const std::filesystem::path& folder, std::string bytes) {
  std::lock_guard lock(mutex_);
  items_[account(folder)] = std::move(bytes);
}

std::optional<std::string> MemoryStore::raw(const std::filesystem::path& folder) const {
  std::lock_guard lock(mutex_);
  auto found = items_.find(account(folder));
  if (found == items_.end()) return std::nullopt;
  return found->second;
}

void MemoryStore::erase(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  items_.erase(account(folder));
}

void MemoryStore::refuse_store(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_store_ = refuse;
}

void MemoryStore::refuse_read(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_read_ = refuse;
}

int MemoryStore::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

int MemoryStore::stores() const {
  std::lock_guard lock(mutex_);
  return stores_;
}

}  // namespace tavrin::speaker_id::keystore

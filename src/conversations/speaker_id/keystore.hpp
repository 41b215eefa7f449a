#pragma once
// The voiceprint key's item in the system keyring (the Secret Service): one binary item per data
// folder, under the service "<bundle identifier>.voiceprints" and the data folder's path as its
// account. The 32 key bytes never touch the disk.

#include <array>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/report.hpp"

namespace tavrin::speaker_id::keystore {

inline constexpr std::size_t KEY_BYTES = 32;

// 32 key bytes, overwritten with zeros when released.
class KeyBytes {
 public:
  KeyBytes() = default;
  explicit KeyBytes(const std::array<unsigned char, KEY_BYTES>& bytes) : bytes_(bytes) {}
  KeyBytes(const KeyBytes&) = default;
  KeyBytes& operator=(const KeyBytes&) = default;
  ~KeyBytes();

  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return KEY_BYTES; }
  friend bool operator==(const KeyBytes&, const KeyBytes&) = default;

 private:
  std::array<unsigned char, KEY_BYTES> bytes_{};
};

// "<bundle identifier>.voiceprints"; the bundle identifier is a build setting.
std::string service();
// The item's account for a data folder: its path, invalid UTF-8 replaced by U+FFFD.
std::string account(const std::filesystem::path& folder);

// Where the key items are kept: the system keyring, or a test's stand-in.
class Store {
 public:
  virtual ~Store() = default;
  // None when the folder has no item; "the kept voiceprint key is not 32 bytes" for an item of
  // another length; the keyring's refusal as "the system keyring refused the voiceprint key: …".
  virtual base::Result<std::optional<KeyBytes>> read_key(const std::filesystem::path& folder) = 0;
  // Adds the item, or replaces its data when it exists (the vault adds only where none exists);
  // a failure is "the system keyring did not keep the voiceprint key: …".
  virtual base::Result<void> store_key(const std::filesystem::path& folder, const KeyBytes& key) = 0;
};

// The item of the folder, through the installed store (the system keyring unless a test put
// another in its place).
base::Result<std::optional<KeyBytes>> read_key(const std::filesystem::path& folder);
base::Result<void> store_key(const std::filesystem::path& folder, const KeyBytes& key);

// The system keyring as a Store.
std::shared_ptr<Store> system_store();
// Puts `store` in the system keyring's place for every later call of the process; none puts the
// system keyring back.
void install_store_for_tests(std::shared_ptr<Store> store);

// An in-memory keyring for tests: it can refuse to store, refuse to read, or hold an item of a
// length of its choosing.
class MemoryStore : public Store {
 public:
  base::Result<std::optional<KeyBytes>> read_key(const std::filesystem::path& folder) override;
  base::Result<void> store_key(const std::filesystem::path& folder, const KeyBytes& key) override;

  // Items by account, as raw bytes (a test may plant one of 31 or 33 bytes).
  void put_raw(const std::filesystem::path& folder, std::string bytes);
  std::optional<std::string> raw(const std::filesystem::path& folder) const;
  void erase(const std::filesystem::path& folder);
  void refuse_store(bool refuse);
  void refuse_read(bool refuse);
  int reads() const;
  int stores() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> items_;
  bool refuse_store_ = false;
  bool refuse_read_ = false;
  int reads_ = 0;
  int stores_ = 0;
};

}  // namespace tavrin::speaker_id::keystore

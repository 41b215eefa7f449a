#include "speaker_id/vault.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <sodium.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>

#include "base/fd.hpp"
#include "base/file.hpp"
#include "base/json.hpp"
#include "desktop/i18n.hpp"
#include "durable/durable.hpp"
#include "speaker_id/library.hpp"

namespace tavrin::speaker_id::vault {

namespace {

static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == NONCE_BYTES);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == TAG_BYTES);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == keystore::KEY_BYTES);

std::string translated(std::string_view text) { return std::string(desktop::i18n::translate(text)); }

bool sodium_ready() {
  static const bool ready = ::sodium_init() >= 0;
  return ready;
}

// Random bytes from the operating system, in pieces of at most 256 bytes (getentropy's limit).
std::expected<void, std::error_code> entropy(unsigned char* out, std::size_t size) {
  while (size > 0) {
    const std::size_t piece = size < 256 ? size : 256;
    if (::getentropy(out, piece) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    out += piece;
    size -= piece;
  }
  return {};
}

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// How many times a key was cached: a reader of the library compares it to notice a new key.
std::atomic<std::uint64_t>& key_changes() {
  static std::atomic<std::uint64_t> changes{0};
  return changes;
}

// The process's keys by folder: filled when a key is read or created, never emptied.
struct KeyCache {
  std::mutex mutex;
  std::map<std::filesystem::path, KeyHandle> keys;
};
KeyCache& key_cache() {
  static KeyCache* cache = new KeyCache();
  return *cache;
}

std::optional<KeyHandle> cached_key(const std::filesystem::path& folder) {
  KeyCache& cache = key_cache();
  std::lock_guard lock(cache.mutex);
  auto found = cache.keys.find(folder);
  if (found == cache.keys.end()) return std::nullopt;
  return found->second;
}

// One mutex per folder, held by the writer that may create the folder's first key from its look-up
// to its store.
std::mutex& creation_mutex(const std::filesystem::path& folder) {
  static std::mutex* guard = new std::mutex();
  static auto* mutexes = new std::map<std::filesystem::path, std::unique_ptr<std::mutex>>();
  std::lock_guard lock(*guard);
  auto& slot = (*mutexes)[folder];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// Another process of the same user (an import beside the app) may create the key too: the folder
// itself is locked with flock while the key is looked up and stored. A folder that cannot be
// opened is locked within the process alone.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder) {
    auto opened = base::file::open(folder, O_RDONLY | O_DIRECTORY);
    if (!opened) return;
    fd_ = std::move(*opened);
    while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }  // closing the descriptor releases the lock

 private:
  base::Fd fd_;
};

// The keyring's answers, one call at a time: a second call while one waits on the keyring would
// be turned away at once by the secret store, where it should wait its turn.
std::mutex& keyring_mutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

base::Result<std::optional<keystore::KeyBytes>> read_from_keyring(const std::filesystem::path& folder) {
  std::lock_guard lock(keyring_mutex());
  return keystore::read_key(folder);
}

base::Result<std::optional<KeyHandle>> look_up(const std::filesystem::path& folder) {
  if (auto hit = cached_key(folder)) return std::optional<KeyHandle>(std::move(*hit));
  auto read = read_from_keyring(folder);
  if (!read) return std::unexpected(std::move(read).error().context(translated("The system keyring could not be read")));
  if (!*read) return std::optional<KeyHandle>();
  return std::optional<KeyHandle>(remember_key(folder, **read));
}

}  // namespace

SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    wipe();
    text_ = std::move(other.text_);
    other.wipe();
  }
  return *this;
}
SecretText::~SecretText() { wipe(); }
void SecretText::wipe() { vault::wipe(text_); }

void wipe(std::string& text) {
  // The whole allocation (the short-string buffer too), not only the bytes in use.
  ::sodium_memzero(text.data(), text.capacity());
  text.clear();
}

namespace {

void wipe_value(base::json::Value& value) {
  switch (value.type()) {
    case base::json::Value::value_t::object:
    case base::json::Value::value_t::array:
      for (auto& item : value) wipe_value(item);
      break;
    case base::json::Value::value_t::string: wipe(value.get_ref<std::string&>()); break;
    case base::json::Value::value_t::number_float: value = 0.0; break;
    case base::json::Value::value_t::number_integer: value = std::int64_t{0}; break;
    case base::json::Value::value_t::number_unsigned: value = std::uint64_t{0}; break;
    default: break;
  }
}

}  // namespace

SecretText compact_text(base::json::Value& value) {
  SecretText text(base::json::to_text(value, base::json::Style::compact));
  wipe_value(value);
  return text;
}

base::Result<std::string> seal_image(const Key& key, std::span<const unsigned char, NONCE_BYTES> nonce,
                                     std::string_view label, std::string_view plaintext) {
  const base::Report failed("could not seal " + std::string(label));
  if (!sodium_ready()) return std::unexpected(failed);
  std::string image(OVERHEAD_BYTES + plaintext.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(image.data());
  std::memcpy(out, MAGIC.data(), MAGIC.size());
  std::memcpy(out + MAGIC.size(), nonce.data(), NONCE_BYTES);
  unsigned long long written = 0;
  if (::crypto_aead_xchacha20poly1305_ietf_encrypt(out + HEADER_BYTES, &written, bytes_of(plaintext), plaintext.size(),
                                                   bytes_of(label), label.size(), nullptr, nonce.data(), key.data()) != 0 ||
      written != plaintext.size() + TAG_BYTES) {
    return std::unexpected(failed);
  }
  return image;
}

base::Result<void> seal(const std::filesystem::path& path, const Key& key, std::string_view label,
                        std::string_view plaintext) {
  std::array<unsigned char, NONCE_BYTES> nonce{};
  if (auto drawn = entropy(nonce.data(), nonce.size()); !drawn) {
    return std::unexpected(base::Report("no randomness for a nonce: " + drawn.error().message()));
  }
  const std::string image = BASE_TRY(seal_image(key, nonce, label, plaintext));
  std::filesystem::path temp_name = path.filename();
  temp_name += ".tmp";
  auto replaced = durable::write_atomic(path, image, {.mode = 0600, .temp_name = temp_name.string()});
  if (!replaced) {
    return std::unexpected(base::Report("could not write " + path.string()).caused_by(replaced.error().message()));
  }
  return {};
}

base::Result<std::optional<SecretText>> open(const std::filesystem::path& path, const Key& key, std::string_view label) {
  auto read = base::file::read_regular_file(path);
  if (!read) {
    if (read.error().kind() == base::file::ErrorKind::not_found) return std::optional<SecretText>();
    return std::unexpected(base::Report("could not read " + path.string()).caused_by(read.error().code().message()));
  }
  const std::string& image = *read;
  const std::string where = "could not open " + path.string();
  if (image.size() < HEADER_BYTES || std::string_view(image).substr(0, MAGIC.size()) != MAGIC) {
    return std::unexpected(base::Report(translated("The file is not a sealed Tavrin file")).context(where));
  }
  const std::string other_key = translated("The file was sealed with another key, or was changed since");
  const std::size_t sealed = image.size() - HEADER_BYTES;
  if (sealed < TAG_BYTES || !sodium_ready()) return std::unexpected(base::Report(other_key).context(where));
  SecretText plaintext(std::string(sealed - TAG_BYTES, '\0'));
  unsigned long long length = 0;
  const auto* in = bytes_of(image);
  if (::crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plaintext.text().data()), &length,
                                                   nullptr, in + HEADER_BYTES, sealed, bytes_of(label), label.size(),
                                                   in + MAGIC.size(), key.data()) != 0) {
    return std::unexpected(base::Report(other_key).context(where));
  }
  return std::optional<SecretText>(std::move(plaintext));
}

base::Result<std::optional<KeyHandle>> existing_key(const std::filesystem::path& folder) { return look_up(folder); }

base::Result<KeyHandle> key_or_create(const std::filesystem::path& folder) {
  if (auto hit = cached_key(folder)) return std::move(*hit);
  // From the look-up to the store, no other writer of this folder (in this process or another)
  // may create a key: the second would replace the first, and every file sealed with it would be
  // lost. Inside the lock the cache and the keyring are asked again.
  std::lock_guard creating(creation_mutex(folder));
  FolderLock across_processes(folder);
  auto found = look_up(folder);
  if (!found) return std::unexpected(std::move(found).error());
  if (*found) return std::move(**found);
  // A library sealed with the lost key stays until the user starts a new one: a key made now
  // would leave it unreadable for good, and it could not come back with its key.
  std::error_code error;
  if (std::filesystem::exists(std::filesystem::symlink_status(folder / library::FILE_NAME, error))) {
    return std::unexpected(base::Report(translated(
        "The saved speakers' key is missing from the system keyring. To save voiceprints again, start a new list of saved speakers in "
        "the Meetings settings.")));
  }
  std::array<unsigned char, keystore::KEY_BYTES> drawn{};
  if (auto ok = entropy(drawn.data(), drawn.size()); !ok) {
    return std::unexpected(base::Report("no randomness for a key: " + ok.error().message()));
  }
  Key key(drawn);
  ::sodium_memzero(drawn.data(), drawn.size());
  base::Result<void> stored = [&] {
    std::lock_guard lock(keyring_mutex());
    return keystore::store_key(folder, key);
  }();
  if (!stored) {
    return std::unexpected(std::move(stored).error().context(
        translated("Voiceprints are saved only with their key in the system keyring, which is not available")));
  }
  return remember_key(folder, key);
}

KeyHandle remember_key(const std::filesystem::path& folder, const Key& key) {
  auto handle = std::make_shared<const Key>(key);
  KeyCache& cache = key_cache();
  std::lock_guard lock(cache.mutex);
  cache.keys.insert_or_assign(folder, handle);
  key_changes().fetch_add(1, std::memory_order_acq_rel);
  return handle;
}

std::uint64_t key_generation() { return key_changes().load(std::memory_order_acquire); }

std::string missing_key_message() { return translated("Their key is missing from the system keyring"); }

}  // namespace tavrin::speaker_id::vault

#pragma once
// Sealed files: everything the app keeps about people's voices and faces, encrypted at rest with
// XChaCha20-Poly1305 under the data folder's key, and the key's look-up, creation and cache.
//
// Layout: "QSV1" (4 bytes), a nonce (24 random bytes, drawn anew for every write), the
// ciphertext of the plaintext, the 16-byte tag: 44 + n bytes, nothing else. The label (the
// file's role, and for meeting files the meeting) is the associated data, never stored, so a file
// moved to another role or meeting no longer opens. Labels: "speakers" for the speaker library,
// "meeting:{id}" for a meeting's voiceprints, "meeting-faces:{id}" for its kept faces and
// "meeting-vision:{id}" for its visual observations.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json_fwd.hpp"
#include "base/report.hpp"
#include "speaker_id/keystore.hpp"

namespace tavrin::speaker_id::vault {

inline constexpr std::string_view MAGIC = "QSV1";
inline constexpr std::size_t NONCE_BYTES = 24;
inline constexpr std::size_t TAG_BYTES = 16;
inline constexpr std::size_t HEADER_BYTES = MAGIC.size() + NONCE_BYTES;  // 28
inline constexpr std::size_t OVERHEAD_BYTES = HEADER_BYTES + TAG_BYTES;  // 44

using Key = keystore::KeyBytes;
// A shared hold on a folder's key; the bytes are wiped when the last hold goes.
using KeyHandle = std::shared_ptr<const Key>;

// Text whose whole allocation is overwritten with zeros when it is released: the plaintexts.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText();

  std::string_view view() const { return text_; }
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  // The text itself, for a writer that fills it; wipe() or the destructor clears it.
  std::string& text() { return text_; }
  void wipe();

 private:
  std::string text_;
};

// Overwrites the string's whole allocation with zeros and empties it.
void wipe(std::string& text);

// The compact JSON text of a record's written value, to be sealed; the value's strings and numbers
// are overwritten as soon as the text is made.
SecretText compact_text(base::json::Value& value);

// Writes a sealed file at `path` ("<name>.tmp" beside it, 0600, synced, renamed over the target;
// the previous file stays until the rename). Errors: "no randomness for a nonce: …",
// "could not seal {label}", "could not write {path}".
base::Result<void> seal(const std::filesystem::path& path, const Key& key, std::string_view label,
                        std::string_view plaintext);

// A sealed file's bytes with a given nonce ("QSV1", the nonce, the ciphertext, the tag): what
// `seal` writes with a nonce of its own drawing.
base::Result<std::string> seal_image(const Key& key, std::span<const unsigned char, NONCE_BYTES> nonce,
                                     std::string_view label, std::string_view plaintext);

// Reads and authenticates a sealed file: none when it does not exist; "could not read {path}";
// under "could not open {path}": "The file is not a sealed Tavrin file" (shorter than 28 bytes or
// another magic) and "The file was sealed with another key, or was changed since" (another key,
// another label or changed bytes).
base::Result<std::optional<SecretText>> open(const std::filesystem::path& path, const Key& key, std::string_view label);

// The folder's key for readers: from the cache, else from the keyring (then cached); none when
// the keyring holds no item, and nothing is created. A keyring error comes under "The system
// keyring could not be read".
base::Result<std::optional<KeyHandle>> existing_key(const std::filesystem::path& folder);

// The folder's key for writers: the existing one, else a new one stored in the keyring first
// (under "Voiceprints are saved only with their key in the system keyring, which is not
// available" when it cannot be). One folder's first key is created by one writer at a time, and
// an item in the keyring is never replaced. No key is made while the folder holds a speaker
// library ("speakers.sealed") whose key the keyring lost: "The saved speakers' key is missing
// from the system keyring. …" until the library is started anew (`library::start_new`).
base::Result<KeyHandle> key_or_create(const std::filesystem::path& folder);

// Puts a key in the process's cache for the folder, replacing an older one.
KeyHandle remember_key(const std::filesystem::path& folder, const Key& key);

// A count that grows whenever a key enters the process's cache (read from the keyring, created or
// put there): what a view of the library was read under.
std::uint64_t key_generation();

// The message readers give for a folder whose key the keyring lost: "Their key is missing from
// the system keyring" (translated).
std::string missing_key_message();

}  // namespace tavrin::speaker_id::vault

#pragma once
// The user's vocabulary as a custom dictionary on the cloud service: the records of that
// exchange, the entries built from the vocabulary within the service's limits, the sync state
// kept in "tavrin-dictionary.json", and the dictionary choice that one request carries.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "app_settings/vocabulary.hpp"
#include "tavrin/client.hpp"

namespace tavrin::tavrin::dictionary {

using app_settings::vocabulary::VocabularyTerm;

// The name of the app's own dictionary on the service.
inline constexpr std::string_view kDictionaryName = "Tavrin Desktop";

struct Summary {
  std::string id;
  std::string name;
};
struct Listed {
  std::vector<Summary> dictionaries;
};
struct Made {
  std::string id;
};
// The answer to creating a dictionary (the recognition job's answer has the same short name).
struct Created {
  Made dictionary;
};
// What was synced last: the dictionary's id (none when the vocabulary gave no entries), the
// fingerprint of the entries sent and when.
struct Synced {
  std::optional<std::string> id;
  std::string hash;
  std::uint64_t synced_at_ms = 0;
  friend bool operator==(const Synced&, const Synced&) = default;
};

base::json::Result<Listed> read_listed(std::string_view body);
base::json::Result<Created> read_created(std::string_view body);
base::json::Result<Synced> read_synced(std::string_view text);
// Pretty JSON, keys in order, an absent id as null.
std::string write_synced(const Synced& synced);

// The service's short error code: "detail"."status", else "error", else "-".
std::string error_code(std::string_view body);

// The entries of the dictionary built from a vocabulary: terms that differ only in case merged,
// spellings deduplicated, and what the service's limits do not take left out and counted.
struct Entries {
  base::json::Value entries = base::json::Value::array();  // [{"surface", "variants"}, ...]
  std::string text;  // the compact JSON of `entries`, as sent and fingerprinted
  std::size_t terms_left_out = 0;
  std::size_t spellings_left_out = 0;
};
Entries build_entries(std::span<const VocabularyTerm> vocabulary);
// SHA-256 of the text as URL-safe Base64 without padding (43 characters).
std::string fingerprint(std::string_view text);

// The dictionary body: "entries", "is_default" = false only when creating, "name".
base::json::Value dictionary_body(const Entries& entries, bool create);

// The dictionary one request names; "none" when it goes without one.
struct DictionaryChoice {
  std::string dictionary_id = "none";
  const std::vector<VocabularyTerm>* vocabulary = nullptr;  // kept for a re-sync
  bool retried = false;
};

// --- Sync with the service ------------------------------------------------------------------

// Makes sure the service holds the vocabulary as the dictionary "Tavrin Desktop" (updating,
// adopting, creating or deleting it) and returns its id, or "none" when the request is to go
// without one. An unchanged vocabulary costs no request for ten minutes. Never fails: a
// failure is logged and gives "none". Syncs run one at a time.
std::string sync(client::Client& client, std::span<const VocabularyTerm> vocabulary);

// Forgets what was synced, so that the next sync starts afresh; a sync running meanwhile does
// not store its result. Called when the account changes and when the service refused a
// request that named the dictionary.
void clear_sync_state();

// "tavrin-dictionary.json" in the app data folder; none when that folder is unknown.
std::optional<std::filesystem::path> state_path();
// The address of one dictionary: the id form-encoded under "api/v1/recognition/dictionaries/".
std::string dictionary_url(const client::Client& client, std::string_view id);

// --- The choice of one request ----------------------------------------------------------------

// The dictionary to name: the synced id with a vocabulary, else "none".
DictionaryChoice choose(client::Client& client, const std::vector<VocabularyTerm>* vocabulary);

// After an error answer: whether to send the request again with the updated choice. A
// refusal of the dictionary (a 4xx other than 401, 402, 413, 415 and 429) forgets the sync
// state and re-syncs once when the dictionary is gone, else goes on without one.
bool retry_after_refusal(DictionaryChoice& choice, client::Client& client, std::uint16_t status,
                         std::string_view body);

}  // namespace tavrin::tavrin::dictionary

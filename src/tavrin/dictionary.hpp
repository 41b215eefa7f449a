#pragma once
// The user's vocabulary as a custom dictionary on the cloud service: the records of that
// exchange, the entries built from the vocabulary within the service's limits, the sync state
// kept in "tavrin-dictionary.json", and the dictionary choice that one request carries.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "dictation/vocabulary.hpp"

namespace tavrin::tavrin::dictionary {

using dictation::vocabulary::VocabularyTerm;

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

}  // namespace tavrin::tavrin::dictionary

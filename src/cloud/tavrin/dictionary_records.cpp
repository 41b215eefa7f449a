#include <sodium.h>

#include <algorithm>

#include "base/json_record.hpp"
#include "base/unicode_text.hpp"
#include "tavrin/dictionary.hpp"

namespace tavrin::tavrin::dictionary {

const base::json::Record<Summary>& json_record(base::json::For<Summary>) {
  using base::json::field;
  static const auto record = base::json::record<Summary>("Summary", field("id", &Summary::id).required(),
                                                         field("name", &Summary::name).required());
  return record;
}
const base::json::Record<Listed>& json_record(base::json::For<Listed>) {
  static const auto record =
      base::json::record<Listed>("Listed", base::json::field("dictionaries", &Listed::dictionaries).required());
  return record;
}
const base::json::Record<Made>& json_record(base::json::For<Made>) {
  static const auto record = base::json::record<Made>("Made", base::json::field("id", &Made::id).required());
  return record;
}
const base::json::Record<Created>& json_record(base::json::For<Created>) {
  static const auto record =
      base::json::record<Created>("Created", base::json::field("dictionary", &Created::dictionary).required());
  return record;
}
const base::json::Record<Synced>& json_record(base::json::For<Synced>) {
  using base::json::field;
  static const auto record =
      base::json::record<Synced>("Synced", field("id", &Synced::id), field("hash", &Synced::hash).required(),
                                 field("synced_at_ms", &Synced::synced_at_ms));
  return record;
}

namespace {

// The limits of the service's dictionaries.
constexpr std::size_t kMaxTextChars = 200;
constexpr std::size_t kMaxVariants = 20;
constexpr std::size_t kMaxEntries = 2000;
constexpr std::size_t kMaxEntriesBytes = 512'000;

struct Building {
  std::string surface;
  std::vector<std::string> variants;
  std::vector<std::string> lowered;  // the forms the entry has taken
};

// The normalised text when the limits take it.
std::optional<std::string> usable(std::string_view text) {
  std::string normalized = app_settings::vocabulary::normalize(text);
  const std::size_t chars = base::unicode::char_count(normalized);
  if (chars == 0 || chars > kMaxTextChars) return std::nullopt;
  return normalized;
}

}  // namespace

base::json::Result<Listed> read_listed(std::string_view body) {
  return base::json::read_text<Listed>(body);
}
base::json::Result<Created> read_created(std::string_view body) {
  return base::json::read_text<Created>(body);
}
base::json::Result<Synced> read_synced(std::string_view text) {
  return base::json::read_text<Synced>(text);
}
std::string write_synced(const Synced& synced) {
  // A record of strings and a number always writes.
  return base::json::write_text(synced).value();
}

std::string error_code(std::string_view body) {
  auto parsed = base::json::parse(body);
  if (!parsed || !parsed->is_object()) return "-";
  const base::json::Value& value = *parsed;
  if (auto detail = value.find("detail"); detail != value.end() && detail->is_object()) {
    if (auto status = detail->find("status"); status != detail->end() && status->is_string()) {
      return status->get<std::string>();
    }
  }
  if (auto error = value.find("error"); error != value.end() && error->is_string()) {
    return error->get<std::string>();
  }
  return "-";
}

Entries build_entries(std::span<const VocabularyTerm> vocabulary) {
  Entries out;
  std::vector<Building> building;
  for (const VocabularyTerm& term : vocabulary) {
    auto surface = usable(term.term);
    if (!surface) {
      ++out.terms_left_out;
      continue;
    }
    const std::string lowered = base::unicode::to_lower(*surface);
    auto entry = std::find_if(building.begin(), building.end(), [&](const Building& b) {
      return b.lowered.front() == lowered;
    });
    if (entry == building.end()) {
      building.push_back(Building{*surface, {}, {lowered}});
      entry = building.end() - 1;
    }
    for (const std::string& given : term.sounds_like) {
      auto spelling = usable(given);
      if (!spelling) {
        ++out.spellings_left_out;
        continue;
      }
      std::string form = base::unicode::to_lower(*spelling);
      if (std::find(entry->lowered.begin(), entry->lowered.end(), form) != entry->lowered.end()) continue;
      entry->lowered.push_back(std::move(form));
      if (entry->variants.size() >= kMaxVariants) {
        ++out.spellings_left_out;
        continue;
      }
      entry->variants.push_back(std::move(*spelling));
    }
  }

  std::size_t size = 2;  // the brackets
  std::size_t taken = 0;
  // (Appended, not assigned from a literal: GCC 12 at -O2 misreads that assignment's length.)
  out.text.clear();
  out.text.push_back('[');
  for (Building& entry : building) {
    base::json::Value json = base::json::Value::object();
    json["surface"] = std::move(entry.surface);
    json["variants"] = std::move(entry.variants);
    const std::string text = base::json::to_text(json, base::json::Style::compact);
    const std::size_t grown = size + text.size() + (taken > 0 ? 1 : 0);
    if (taken >= kMaxEntries || grown > kMaxEntriesBytes) {
      ++out.terms_left_out;
      continue;
    }
    if (taken > 0) out.text += ',';
    out.text += text;
    out.entries.push_back(std::move(json));
    size = grown;
    ++taken;
  }
  out.text += ']';
  return out;
}

std::string fingerprint(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char encoded[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES,
                                         sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(encoded, sizeof encoded, digest, sizeof digest,
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return encoded;
}

base::json::Value dictionary_body(const Entries& entries, bool create) {
  base::json::Value body = base::json::Value::object();
  body["entries"] = entries.entries;
  if (create) body["is_default"] = false;
  body["name"] = kDictionaryName;
  return body;
}

}  // namespace tavrin::tavrin::dictionary

#include "app_settings/vocabulary.hpp"

#include <algorithm>
#include <shared_mutex>
#include <system_error>

#include "base/file.hpp"
#include "base/json_record.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"

namespace tavrin::app_settings::vocabulary {
namespace {

using app_settings::SavedEntry;
using app_settings::SavedTerm;
using base::unicode::to_lower;

std::string too_long(std::string_view text) {
  return "“" + std::string(text) + "” is longer than " + std::to_string(kMaxTermChars) +
         " characters";
}

bool contains_ignoring_case(const std::vector<std::string>& list, const std::string& lowered) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& s) { return to_lower(s) == lowered; });
}

constexpr const char* kTarget = "tavrin::dictation::vocabulary";
constexpr std::size_t kSettingsReadLimit = 4 * 1024 * 1024;

std::shared_mutex process_mutex;
std::vector<VocabularyTerm> process_vocabulary;

base::Result<std::vector<VocabularyTerm>> read_settings_file(const std::filesystem::path& path) {
  auto bytes = base::file::read_file(path, kSettingsReadLimit);
  if (!bytes) {
    switch (bytes.error().kind()) {
      case base::file::ErrorKind::not_found: return std::vector<VocabularyTerm>{};
      case base::file::ErrorKind::too_large: return std::unexpected(base::Report("settings file exceeds the read limit"));
      case base::file::ErrorKind::io: break;
    }
    return std::unexpected(base::Report(bytes.error()));
  }
  auto settings = read_settings(*bytes);
  if (!settings) return std::unexpected(base::Report(settings.error()));
  return terms_of(settings->vocabulary);
}

}  // namespace

std::vector<VocabularyTerm> terms_of(const Vocabulary& vocabulary) {
  std::vector<VocabularyTerm> out;
  out.reserve(vocabulary.size());
  for (const SavedEntry& entry : vocabulary) out.push_back({entry.term(), entry.sounds_like()});
  return out;
}

bool same_term(std::string_view a, std::string_view b) { return to_lower(a) == to_lower(b); }

void replace(std::vector<VocabularyTerm> terms) {
  std::unique_lock lock(process_mutex);
  process_vocabulary = std::move(terms);
}

std::vector<VocabularyTerm> snapshot() {
  std::shared_lock lock(process_mutex);
  return process_vocabulary;
}

std::vector<std::string> terms() {
  std::vector<std::string> out;
  for (VocabularyTerm& entry : snapshot()) out.push_back(std::move(entry.term));
  return out;
}

std::vector<VocabularyTerm> read_from_settings(const std::filesystem::path& data_dir) {
  auto read = read_settings_file(data_dir / "settings.json");
  if (read) return std::move(*read);
  BASE_WARN(kTarget, "could not read the vocabulary; searching without it",
            {"error", read.error().alternate()});
  return {};
}

std::string normalize(std::string_view text) {
  std::string out;
  for (std::string_view piece : base::unicode::split_white_space(text)) {
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

std::expected<bool, Error> insert(Vocabulary& vocabulary, std::string_view term,
                                  std::span<const std::string> sounds_like) {
  const std::string normalized = normalize(term);
  if (normalized.empty()) return std::unexpected(Error(ErrorKind::invalid, "a vocabulary term can't be empty"));
  const std::string lowered = to_lower(normalized);

  std::vector<std::string> spellings;
  for (const std::string& given : sounds_like) {
    std::string spelling = normalize(given);
    if (spelling.empty() || to_lower(spelling) == lowered ||
        contains_ignoring_case(spellings, to_lower(spelling))) {
      continue;
    }
    spellings.push_back(std::move(spelling));
  }

  if (base::unicode::char_count(normalized) > kMaxTermChars) {
    return std::unexpected(Error(ErrorKind::invalid, too_long(normalized)));
  }
  for (const std::string& spelling : spellings) {
    if (base::unicode::char_count(spelling) > kMaxTermChars) {
      return std::unexpected(Error(ErrorKind::invalid, too_long(spelling)));
    }
  }

  auto found = std::find_if(vocabulary.begin(), vocabulary.end(), [&](const SavedEntry& entry) {
    return to_lower(entry.term()) == lowered;
  });
  if (found == vocabulary.end() && vocabulary.size() >= kMaxTerms) {
    return std::unexpected(
        Error(ErrorKind::invalid, "the vocabulary holds at most " + std::to_string(kMaxTerms) + " terms"));
  }

  std::vector<std::string> merged =
      found == vocabulary.end() ? std::vector<std::string>{} : found->sounds_like();
  const std::size_t before = merged.size();
  for (std::string& spelling : spellings) {
    if (!contains_ignoring_case(merged, to_lower(spelling))) merged.push_back(std::move(spelling));
  }
  if (merged.size() > kMaxSoundsLike) {
    return std::unexpected(Error(ErrorKind::invalid, "a term takes at most " + std::to_string(kMaxSoundsLike) +
                                                         " “sounds like” spellings"));
  }

  if (found != vocabulary.end()) {
    if (merged.size() == before) return false;
    *found = SavedEntry(SavedTerm{found->term(), std::move(merged)});
    return true;
  }
  if (merged.empty()) {
    vocabulary.emplace_back(normalized);
  } else {
    vocabulary.emplace_back(SavedTerm{normalized, std::move(merged)});
  }
  return true;
}

bool add_term(Vocabulary& vocabulary, std::string_view term,
              std::span<const std::string> sounds_like) {
  std::string normalized = normalize(term);
  bool cut = false;
  if (base::unicode::char_count(normalized) > kMaxTermChars) {
    normalized = normalize(base::unicode::first_chars(normalized, kMaxTermChars));
    cut = true;
  }
  if (normalized.empty()) return cut;
  if (!insert(vocabulary, normalized, {})) return true;
  for (const std::string& spelling : sounds_like) {
    if (!insert(vocabulary, normalized, std::span(&spelling, 1))) cut = true;
  }
  return cut;
}

base::json::Result<Settings> read_settings(std::string_view bytes) {
  return base::json::read_text<Settings>(bytes);
}

const base::json::Record<Settings>& json_record(base::json::For<Settings>) {
  static const auto record =
      base::json::record<Settings>("Settings", base::json::field("vocabulary", &Settings::vocabulary));
  return record;
}

}  // namespace tavrin::app_settings::vocabulary

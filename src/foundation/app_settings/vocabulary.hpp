#pragma once
// The dictation vocabulary as the settings keep it: insertion with its normalisation and limits,
// the lenient add used for typed or imported terms, and the narrow reader of "settings.json"
// that takes only `vocabulary`; and the process-wide copy that the running app reads (dictionary
// sync, meeting notes).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_settings/vocabulary_entry.hpp"
#include "base/json.hpp"
#include "base/module_error.hpp"

namespace tavrin::app_settings::vocabulary {

using Vocabulary = std::vector<app_settings::SavedEntry>;

// Limits on insertions; a stored vocabulary is read as it is.
inline constexpr std::size_t kMaxTermChars = 64;
inline constexpr std::size_t kMaxTerms = 500;
inline constexpr std::size_t kMaxSoundsLike = 16;

// `text` split at runs of white space and joined with single spaces.
std::string normalize(std::string_view text);

// Why a term was refused; callers pass the text on and treat every refusal alike.
enum class ErrorKind : std::uint8_t { invalid };
using Error = base::ModuleError<ErrorKind>;

// Adds `term` with `sounds_like`, or merges the spellings into the entry whose term is the same
// ignoring case. Returns whether the list changed, or why nothing was added ("a vocabulary term
// can't be empty", "“{}” is longer than 64 characters", "the vocabulary holds at most 500
// terms", "a term takes at most 16 “sounds like” spellings"); a failure changes nothing.
std::expected<bool, Error> insert(Vocabulary& vocabulary, std::string_view term,
                                  std::span<const std::string> sounds_like);

// Adds what it can: a term longer than 64 characters is cut, each spelling is inserted on its
// own. Returns true when something had to be cut or was refused.
bool add_term(Vocabulary& vocabulary, std::string_view term,
              std::span<const std::string> sounds_like = {});

// One entry as the running app holds it.
struct VocabularyTerm {
  std::string term;
  std::vector<std::string> sounds_like;
  friend bool operator==(const VocabularyTerm&, const VocabularyTerm&) = default;
};
std::vector<VocabularyTerm> terms_of(const Vocabulary& vocabulary);

// Whether two terms are one term: the same ignoring case.
bool same_term(std::string_view a, std::string_view b);

// The process-wide vocabulary: empty until the settings are first applied, then replaced as a
// whole each time they are; read by copying.
void replace(std::vector<VocabularyTerm> terms);
std::vector<VocabularyTerm> snapshot();
// The snapshot's terms without their spellings.
std::vector<std::string> terms();

// The vocabulary in "settings.json" of `data_dir`, read as it is stored; empty when the file is
// missing (silently) or unreadable (with a warning). Files above 4 MiB are refused.
std::vector<VocabularyTerm> read_from_settings(const std::filesystem::path& data_dir);

// "settings.json" as the vocabulary reads it: only `vocabulary`, every other member skipped.
struct Settings {
  Vocabulary vocabulary;
};
const base::json::Record<Settings>& json_record(base::json::For<Settings>);
// The whole of `bytes` must be one JSON value, with nothing but white space after it.
base::json::Result<Settings> read_settings(std::string_view bytes);

}  // namespace tavrin::app_settings::vocabulary

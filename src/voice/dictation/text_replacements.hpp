#pragma once
// Replace words: a phrase the user says becomes the text they chose, or disappears. A deleted
// phrase takes the punctuation and spaces around it along and passes a capital letter on, so
// «Basically, we agree.» reads «We agree.».

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app_settings/replacements.hpp"
#include "base/module_error.hpp"

namespace tavrin::app_settings {
struct AppSettings;
}

namespace tavrin::dictation::text_replacements {

// One usable pair: its output as stored and its phrase compiled as a case-insensitive literal.
struct CompiledReplacement {
  std::string output;
  std::shared_ptr<const void> pattern;  // the compiled expression, shared by snapshots
};

std::vector<CompiledReplacement> compile(const std::vector<app_settings::TextReplacement>& pairs);
// Keeps the process-wide list to the replacements of every apply from now on; the run modes call
// it once at start-up, with the other listeners of the settings.
void follow_settings();
// Replaces the process-wide list with these pairs (what every apply does with the settings').
void set_active_pairs(const std::vector<app_settings::TextReplacement>& pairs);
std::vector<CompiledReplacement> active();

std::string apply(const std::vector<CompiledReplacement>& replacements, std::string_view transcript);

enum class UpsertStatus { added, updated, unchanged };
// The one refusal: a phrase that is blank once trimmed.
enum class ErrorKind : std::uint8_t { empty_phrase };
using Error = base::ModuleError<ErrorKind>;

inline constexpr const char* kEmptyPhraseError = "say what Tavrin hears: the phrase can't be empty";
std::expected<UpsertStatus, Error> upsert(std::vector<app_settings::TextReplacement>& pairs,
                                                std::string_view phrase, std::string_view output);

}  // namespace tavrin::dictation::text_replacements

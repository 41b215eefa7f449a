#include "control/vocabulary_edit.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode_text.hpp"

namespace tavrin::dictation::vocabulary {
namespace {

using app_settings::SavedEntry;

control::payload::Done done(std::string message, bool changed) {
  return control::payload::Done{std::move(message), changed};
}

std::expected<control::payload::Done, control::payload::Error> add_edit(
    Vocabulary& vocabulary, const control::command::VocabularyAdd& add) {
  std::vector<std::string> spellings;
  for (const std::string& given : add.sounds_like) {
    std::string_view rest = given;
    for (;;) {
      const std::size_t comma = rest.find(',');
      std::string piece = normalize(rest.substr(0, comma));
      if (!piece.empty()) spellings.push_back(std::move(piece));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  const std::string normalized = normalize(add.term);
  const bool was_absent = std::none_of(vocabulary.begin(), vocabulary.end(), [&](const SavedEntry& e) {
    return same_term(e.term(), normalized);
  });
  auto changed = insert(vocabulary, add.term, spellings);
  if (!changed) return std::unexpected(control::payload::Error{"invalid-value", changed.error().message()});
  const std::string shown(base::unicode::trim(add.term));
  if (was_absent) return done("Added “" + shown + "”", true);
  if (*changed) return done("Added spellings to “" + shown + "”", true);
  return done("“" + shown + "” is already in the vocabulary", false);
}

control::payload::Done remove_edit(Vocabulary& vocabulary,
                                   const control::command::VocabularyRemove& remove) {
  const std::string normalized = normalize(remove.term);
  const std::size_t before = vocabulary.size();
  std::erase_if(vocabulary, [&](const SavedEntry& e) { return same_term(e.term(), normalized); });
  if (vocabulary.size() < before) return done("Removed “" + normalized + "”", true);
  return done("“" + normalized + "” isn't in the vocabulary", false);
}

}  // namespace

std::expected<control::payload::Done, control::payload::Error> apply_edit(
    Vocabulary& vocabulary, const control::ControlCommand& command) {
  if (const auto* add = std::get_if<control::command::VocabularyAdd>(&command)) {
    return add_edit(vocabulary, *add);
  }
  if (const auto* remove = std::get_if<control::command::VocabularyRemove>(&command)) {
    return remove_edit(vocabulary, *remove);
  }
  return std::unexpected(control::payload::Error{"internal", "not a vocabulary edit"});
}

}  // namespace tavrin::dictation::vocabulary

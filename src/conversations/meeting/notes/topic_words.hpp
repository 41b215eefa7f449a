#pragma once
// Whether two chapter names speak of the same thing, without asking the writer again: the topic
// words of a name are its content words, lower-cased, without plurals and filler words.

#include <set>
#include <span>
#include <string>
#include <string_view>

namespace tavrin::meeting::notes {

// The words of three characters or more (letters and numbers by their Unicode properties),
// lower-cased, a final "s" dropped from words of four bytes or more, stop words left out.
std::set<std::string> topic_words(std::string_view text);

// The share of `name`'s topic words that the `names` have too; 1 for a name without any.
float topic_overlap(std::string_view name, std::span<const std::string> names);

}  // namespace tavrin::meeting::notes

#pragma once
// The clean-up of every dictation transcript, in order: spoken formatting, spoken symbols and
// filler words (each a Labs feature), then the user's text replacements, always. The word tables
// are English, Spanish and Estonian, and every table applies to every transcript.

#include <string>
#include <string_view>
#include <vector>

#include "dictation/text_replacements.hpp"

namespace tavrin::dictation {

std::string post_process(const std::vector<text_replacements::CompiledReplacement>& replacements,
                         std::string_view transcript);

namespace spoken_formatting {
std::string apply(std::string_view text);
}

namespace spoken_symbols {
std::string apply(std::string_view text);
bool is_number_word(std::string_view word);
}  // namespace spoken_symbols

namespace filler_words {
std::string remove(std::string_view text);
}

}  // namespace tavrin::dictation

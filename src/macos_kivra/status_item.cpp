#include "macos_kivra/status_item.hpp"

#include <string>

#include "base/unicode_text.hpp"

namespace tavrin::macos_kivra::status_item {
namespace {

// At least two digits: "05", "125".
std::string two_digits(std::uint64_t value) {
  std::string digits = std::to_string(value);
  if (digits.size() < 2) digits.insert(0, "0");
  return digits;
}

}  // namespace

std::string shorten_for_menu(std::string_view text) {
  const std::string_view trimmed = base::unicode::trim(text);
  if (base::unicode::char_count(trimmed) <= kMenuLabelChars) return std::string(trimmed);
  // The piece starts with what the trimmed text starts with, so trimming it drops only the white
  // space the cut left at its end.
  std::string shortened(base::unicode::trim(base::unicode::first_chars(trimmed, kMenuLabelChars - 1)));
  shortened += "\u2026";
  return shortened;
}

std::vector<std::string> chapter_item_titles(std::span<const meeting::Chapter> chapters) {
  std::vector<std::string> titles;
  titles.reserve(chapters.size());
  for (const meeting::Chapter& chapter : chapters) {
    titles.push_back(two_digits(chapter.start_ms / 60'000) + ":" + two_digits(chapter.start_ms / 1'000 % 60) +
                     " \u00B7 " + shorten_for_menu(chapter.title));
  }
  return titles;
}

}  // namespace tavrin::macos_kivra::status_item

#include "kivra_kit/css.hpp"

#include <charconv>
#include <optional>
#include <algorithm>
#include <string>

#include "base/unicode_text.hpp"
#include "kivra/theme/theme.hpp"

namespace kivra_kit::css {

std::vector<std::string_view> split_layers(std::string_view text) {
  std::vector<std::string_view> out;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(') ++depth;
    if (text[i] == ')') --depth;
    if (text[i] == ',' && depth == 0) {
      out.push_back(base::unicode::trim(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  out.push_back(base::unicode::trim(text.substr(start)));
  return out;
}

namespace {

// The words of a layer, split at Unicode white space.
std::vector<std::string_view> words_of(std::string_view layer) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (const base::unicode::Char& ch : base::unicode::chars(layer)) {
    const bool space = ch.valid && base::unicode::is_white_space(ch.c);
    if (space && start != std::string_view::npos) {
      words.push_back(layer.substr(start, ch.offset - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = ch.offset;
    }
  }
  if (start != std::string_view::npos) words.push_back(layer.substr(start));
  return words;
}

std::optional<float> number(std::string_view word) {
  if (word.ends_with("px")) word.remove_suffix(2);
  float value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size() || word.empty()) return std::nullopt;
  return value;
}

}  // namespace

kit::Shadows shadows(std::string_view text, const kit::Color& base) {
  kit::Shadows out;
  for (const std::string_view layer : split_layers(text)) {
    std::optional<kit::Color> colour;
    std::vector<float> numbers;
    bool inset = false;
    for (const std::string_view word : words_of(layer)) {
      if (word == "inset") {
        inset = true;
      } else if (word.starts_with('#')) {
        colour = kivra::color::hex(word);
      } else if (const auto value = number(word)) {
        numbers.push_back(*value);
      }
    }
    if (!colour || !(colour->a > 0.0F)) continue;
    numbers.resize(std::max<std::size_t>(numbers.size(), 4), 0.0F);
    out.push_back({numbers[0], numbers[1], numbers[2], numbers[3], kivra::theme::for_blend(*colour, base), inset});
  }
  return out;
}

}  // namespace kivra_kit::css

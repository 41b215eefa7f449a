#include "meeting/transcript/lines.hpp"

#include <algorithm>

namespace tavrin::meeting::transcript {

std::vector<std::pair<std::size_t, std::size_t>> split_lines(std::span<const whole::Word> words) {
  std::vector<std::pair<std::size_t, std::size_t>> lines;
  if (words.empty()) return lines;
  std::size_t first = 0;
  std::int64_t latest_end = words[0].end_ms;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& prev = words[i - 1].text;
    const bool sentence_end = !prev.empty() && (prev.back() == '.' || prev.back() == '!' || prev.back() == '?');
    if (sentence_end || words[i].start_ms - latest_end >= 600) {
      lines.emplace_back(first, i);
      first = i;
      latest_end = words[i].end_ms;
    } else {
      latest_end = std::max(latest_end, words[i].end_ms);
    }
  }
  lines.emplace_back(first, words.size());
  return lines;
}

}  // namespace tavrin::meeting::transcript

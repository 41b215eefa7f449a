#include "kivra_ui/stories/live_notes/script.hpp"

#include "base/json.hpp"
#include "base/json_record.hpp"
#include "base/unicode_text.hpp"

namespace tavrin::kivra_ui::live_notes::script {

const base::json::Record<Entry>& json_record(base::json::For<Entry>) {
  using base::json::field;
  static const auto record = base::json::record<Entry>(
      "Entry", field("source", &Entry::source).required(), field("start_ms", &Entry::start_ms).required(),
      field("end_ms", &Entry::end_ms).required(), field("text", &Entry::text).required());
  return record;
}

std::size_t topic_at(std::size_t line) {
  std::size_t topic = 0;
  for (std::size_t i = 0; i < TOPICS.size(); ++i) {
    if (line >= TOPICS[i].first_line) topic = i;
  }
  return topic;
}

base::Result<Entry> read_entry(std::string_view text) {
  auto entry = base::json::read_text<Entry>(text);
  if (!entry) return std::unexpected(base::Report(entry.error().message()));
  return std::move(*entry);
}

base::Result<std::vector<Line>> parse_lines(std::string_view text) {
  std::vector<Line> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view piece = base::unicode::trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (piece.empty()) continue;
    auto entry = read_entry(piece);
    if (!entry) return std::unexpected(base::Report("line " + std::to_string(lines.size())).caused_by(entry.error().alternate()));
    lines.push_back({std::move(entry->text), entry->start_ms, entry->end_ms, topic_at(lines.size()),
                     entry->source == "microphone"});
  }
  return lines;
}

std::uint64_t words_between(std::span<const Line> lines, std::uint64_t from, std::uint64_t to) {
  std::uint64_t words = 0;
  for (const auto& line : lines) {
    if (line.end > from && line.end <= to) words += base::unicode::split_white_space(line.text).size();
  }
  return words;
}

}  // namespace tavrin::kivra_ui::live_notes::script

#include "meeting/notes/chapter_text.hpp"

#include <limits>
#include <vector>

#include "base/unicode_text.hpp"

namespace tavrin::meeting::notes {

std::string chapter_section(const Chapter& chapter, std::string_view body) {
  std::string out = "## " + std::string(base::unicode::trim(chapter.title)) + "\n\n";
  const std::string_view summary = base::unicode::trim(chapter.summary);
  if (!summary.empty()) out += std::string(summary) + "\n\n";
  out += body;
  // The text starts with "#", so trimming it only takes white space off the end.
  out.resize(base::unicode::trim(out).size());
  return out;
}

base::Result<std::string> chapter_text(std::span<const Chapter> chapters, std::size_t index,
                                       std::span<const TranscriptEntry> entries,
                                       const std::function<std::string(const TranscriptEntry&)>& label) {
  if (index >= chapters.size())
    return std::unexpected(base::Report("the meeting has no chapter " + std::to_string(index)));
  const Chapter& chapter = chapters[index];
  const std::uint64_t end =
      index + 1 < chapters.size() ? chapters[index + 1].start_ms : std::numeric_limits<std::uint64_t>::max();
  std::vector<TranscriptEntry> inside;
  for (const auto& entry : entries)
    if (entry.start_ms >= chapter.start_ms && entry.start_ms < end) inside.push_back(entry);
  return chapter_section(chapter, delta::markdown_paragraphs(inside, label));
}

}  // namespace tavrin::meeting::notes

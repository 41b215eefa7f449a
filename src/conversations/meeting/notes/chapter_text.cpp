#include "meeting/notes/chapter_text.hpp"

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

}  // namespace tavrin::meeting::notes

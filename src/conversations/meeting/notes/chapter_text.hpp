#pragma once
// The texts built around a meeting's chapters.

#include <string>
#include <string_view>

#include "meeting/manifest.hpp"

namespace tavrin::meeting::notes {

// One chapter as a Markdown section: "## title", the summary when there is one, then the body
// (the chapter's lines as Markdown paragraphs), with no white space at the end.
std::string chapter_section(const Chapter& chapter, std::string_view body);

}  // namespace tavrin::meeting::notes

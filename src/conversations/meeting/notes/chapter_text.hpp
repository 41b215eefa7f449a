#pragma once
// The texts built around a meeting's chapters.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/report.hpp"
#include "meeting/manifest.hpp"
#include "meeting/transcript.hpp"

namespace tavrin::meeting::notes {

// One chapter as a Markdown section: "## title", the summary when there is one, then the body
// (the chapter's lines as Markdown paragraphs), with no white space at the end.
std::string chapter_section(const Chapter& chapter, std::string_view body);

// What a copy of chapter `index` of a running meeting gives: its section over the entries that
// start at or after it and before the next chapter, each labelled by `label`; the failure "the
// meeting has no chapter {}" past the last.
base::Result<std::string> chapter_text(std::span<const Chapter> chapters, std::size_t index,
                                       std::span<const TranscriptEntry> entries,
                                       const std::function<std::string(const TranscriptEntry&)>& label);

}  // namespace tavrin::meeting::notes

#pragma once
// The texts built around a meeting's chapters: the transcript lines and the vocabulary line of
// writer prompts, the cut of a long text, a chapter's Markdown section and its copy, and the
// meeting title that names the main chapter topics.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/report.hpp"
#include "meeting/manifest.hpp"
#include "meeting/transcript.hpp"

namespace tavrin::meeting::notes {

// `text` when it is at most `limit` bytes, else cut at the last space before the limit (or at
// the limit, on a character boundary), trailing ",.:;" stripped, and "…" appended.
std::string cut_text(std::string_view text, std::size_t limit);

// "[mm:ss] label: text" with the text trimmed and cut at `limit` bytes.
std::string prompt_line(const TranscriptEntry& line, std::size_t limit);
// "L{n} [mm:ss] label: text" with the text trimmed and cut at 240 bytes.
std::string numbered_line(std::size_t number, const TranscriptEntry& line, const SpeakerLabels& labels = {});

// "Names and terms that may appear: a, b\n\n" of at most 30 terms of at most 40 characters, each
// with its words joined by single spaces; empty without a usable term.
std::string vocabulary_line(std::span<const std::string> terms);

// One chapter as a Markdown section: "## title", the summary when there is one, then the body
// (the chapter's lines as Markdown paragraphs), with no white space at the end.
std::string chapter_section(const Chapter& chapter, std::string_view body);

// The section of chapter `index` (0 is the first) over the entries that start at or after it
// and before the next chapter, each labelled by `label`; "the meeting has no chapter {}" past
// the last, counted from 1 as the menus show chapters.
base::Result<std::string> chapter_text(std::span<const Chapter> chapters, std::size_t index,
                                       std::span<const TranscriptEntry> entries,
                                       const std::function<std::string(const TranscriptEntry&)>& label);

// What the copy-chapter command puts on the clipboard: the section of chapter `index` of meeting
// `id`, read from its folder in `meetings` (the app's meetings folder by default).
base::Result<std::string> chapter_copy_text(std::string_view id, std::size_t index);
base::Result<std::string> chapter_copy_text_in(const std::filesystem::path& meetings, std::string_view id,
                                               std::size_t index);

// `base` trimmed, followed by ": " and the titles of up to three of the longest chapters (in
// chapter order) whose names do not just repeat the base title, within 100 bytes; the base title
// alone with at most one chapter or no such title. `length_ms` is the meeting's length when known.
std::string topic_title(std::string_view base, std::span<const Chapter> chapters,
                        std::optional<std::uint64_t> length_ms);

}  // namespace tavrin::meeting::notes

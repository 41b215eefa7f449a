#pragma once
// The exported meeting Markdown: the Markdown forms of transcript turns and chapters, the notes
// section, and the four updates of a file the user may have edited (the notes section, the title
// heading, the transcript body, the speaker names). Every update goes through one safe replace
// that never overwrites an edit made while it ran, and keeps the manifest's digest of the file
// only while the file is as the app last wrote it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/report.hpp"
#include "meeting/manifest.hpp"
#include "meeting/notes/record.hpp"
#include "meeting/transcript.hpp"

namespace tavrin::meeting::notes {

// ---- Blocks ------------------------------------------------------------------------------------

// "**label** · mm:ss" of a turn, its speaker labelled among the transcript's.
std::string turn_header(const TranscriptEntry& turn, const SpeakerLabels& labels = {});
// The header, a line feed, the trimmed text and two line feeds.
std::string turn_paragraph(const TranscriptEntry& turn, const SpeakerLabels& labels = {});
// The transcript part of the exported Markdown: the paragraphs of the entries' turns, or
// "_No speech was transcribed._\n" without any.
std::string transcript_body(std::span<const TranscriptEntry> entries);
// "**label** · mm:ss\ntext" of one line of the meetings window, under the window's own label.
std::string chapter_block(std::string_view label, const TranscriptEntry& line);

struct ChapterSectionText {
  std::string title;
  std::string summary;
  std::uint64_t start_ms = 0;
  std::string markdown;
};
// Each chapter with its section: "## title\n\nsummary\n\n" and the blocks of its lines, one empty
// line between them, trailing white space removed.
std::vector<ChapterSectionText> chapter_sections(std::span<const Chapter> chapters,
                                                 std::span<const TranscriptEntry> lines,
                                                 const std::function<std::string(const TranscriptEntry&)>& label);

// ---- The notes section ---------------------------------------------------------------------------

inline constexpr std::string_view kNotesOpen = "<!-- tavrin:notes -->";
inline constexpr std::string_view kNotesClose = "<!-- /tavrin:notes -->";

// The section between the current markers: "## Summary", the summary (headings one level
// deeper) and the writer's attribution.
std::string notes_section(const MeetingNotes& notes);
// The section's lines without the marker and attribution lines.
std::vector<std::string> notes_text_lines(std::string_view section);
// The notes as plain Markdown: the section's text lines joined and trimmed.
std::string notes_markdown(const MeetingNotes& notes);

// ---- Updates of the exported file ---------------------------------------------------------------
// Each reads the file, builds the new text and replaces the file safely; `sha256` is the
// manifest's "export_sha256", renewed only when the file was untouched since the app wrote it.

// Puts `section` in (in place of an old one, before "## Transcript", or at the end) and retitles.
base::Result<void> update_markdown_notes(const std::filesystem::path& path, std::optional<std::string>& sha256,
                                         std::string_view old_title, std::string_view new_title,
                                         std::string_view section);
// The first "# " line becomes "# new_title" when it reads `old_title`.
base::Result<void> retitle_markdown(const std::filesystem::path& path, std::optional<std::string>& sha256,
                                    std::string_view old_title, std::string_view new_title);
// The transcript body of `before` at the file's end becomes that of `after`; a transcript changed
// by hand is left as it is (logged for `meeting_id`), which is a success.
base::Result<void> update_markdown_transcript(const std::filesystem::path& path, std::optional<std::string>& sha256,
                                              std::span<const TranscriptEntry> before,
                                              std::span<const TranscriptEntry> after, std::string_view meeting_id);
// Turn header lines whose speaker changed from `before` to `after` are rewritten, each keeping
// its own line ending; every other byte stays.
base::Result<void> rename_markdown_speakers(const std::filesystem::path& path, std::optional<std::string>& sha256,
                                            std::span<const TranscriptEntry> before,
                                            std::span<const TranscriptEntry> after);

// The safe replace itself: `updated` through the hidden sibling ".<name>.notes.tmp", with the
// file read again before the rename ("the Markdown changed while it was being updated" when it no
// longer holds `read`). `before_reread` runs right before that read, for tests.
base::Result<void> replace_markdown(const std::filesystem::path& path, std::optional<std::string>& sha256,
                                    std::string_view read, std::string_view updated,
                                    const std::function<void()>& before_reread = {});

}  // namespace tavrin::meeting::notes

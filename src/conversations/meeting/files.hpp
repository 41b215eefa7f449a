#pragma once
// Small helpers the recording, the publisher of the final transcript, the edits and the readers
// share: the pending finals, the exported Markdown's body and file name, the "incomplete" note,
// and the blank-text filters. None holds state.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/report.hpp"
#include "meeting/manifest.hpp"
#include "meeting/transcript.hpp"

namespace tavrin::meeting {

// The names of the folders in `listing` that hold a "final.pending" object, in listing order;
// unreadable entries and names that are not UTF-8 are skipped.
std::vector<std::string> pending_final_ids(std::filesystem::directory_iterator listing);

// Creates the empty "final.pending" in `folder`, readable by its owner alone as every meeting
// file is; an existing one is emptied and restricted the same way.
base::Result<void> mark_final_pending(const std::filesystem::path& folder);

// The transcript part of the exported Markdown: one paragraph per speaker turn,
// "**{label}** · {mm:ss}\n{text}\n\n", or "_No speech was transcribed._\n" without any.
std::string transcript_markdown_body(std::span<const TranscriptEntry> entries);

// "{stem}.md" for n = 1, else "{stem} ({n}).md", in `folder`; nothing when something already
// exists there (a failed lookup of any kind offers the path).
std::optional<std::filesystem::path> export_path_candidate(const std::filesystem::path& folder,
                                                           std::string_view stem, std::uint32_t n);

// `text` with the characters file names must not hold replaced one for one: "*/:<>?\| and the
// double quote by "-", control characters by a space.
std::string file_name_safe(std::string_view text);

// Which text each track ended with after the whole-recording transcription.
enum class TrackOrigin : std::uint8_t { none, whole, live };
struct WholeOutcome {
  TrackOrigin system = TrackOrigin::none;
  TrackOrigin microphone = TrackOrigin::none;
  std::vector<std::string> messages;  // why a track kept its live transcript
};
// Sets both tracks' "text" and the manifest's "incomplete" from the outcome.
void set_incomplete(const WholeOutcome& outcome, MeetingManifest& manifest);

// The texts that are not blank, trimmed, in order.
std::vector<std::string_view> non_blank_names(std::span<const std::string> names);
// The title as given when it holds anything besides white space.
std::optional<std::string> non_blank_title(std::optional<std::string> title);

// The top-level accessibility children of process `pid` from index `start` on that answer
// within 0.25 s, in order, by name; the others are skipped. On Linux these are the AT-SPI
// children of the application; without an accessibility bus there are none.
std::vector<std::string> accessible_windows(std::int32_t pid, std::size_t start);

}  // namespace tavrin::meeting

#pragma once
// Corrections of a finished meeting's transcript: the edit operations (pure: an edit and the
// lines in, the new lines or the user's sentence out) and their stored side, with the first
// version kept beside the transcript, up to 30 undo steps per meeting in memory, and revert.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/report.hpp"
#include "meeting/manifest.hpp"
#include "meeting/transcript.hpp"

namespace tavrin::meeting::edit {

// A line as the client showed it: its position and its start, the check that nothing moved.
struct LineRef {
  std::size_t index = 0;
  std::uint64_t start_ms = 0;
};
struct SpeakerKey {
  std::optional<std::string> speaker;
  MeetingSource source = MeetingSource::system;
};

struct AssignSpeaker {
  SpeakerKey speaker;
  std::vector<LineRef> lines;
};
struct NameSpeaker {
  std::vector<LineRef> lines;
  std::string name;
};
struct MergeSpeaker {
  SpeakerKey from;
  SpeakerKey into;
};
struct EditText {
  LineRef line;
  std::string text;
};
struct SplitLine {
  LineRef line;
  std::string first;
  std::string second;
};
struct JoinPrevious {
  LineRef line;
  std::string text;  // the joined line's text as the client holds it
};
struct DeleteLines {
  std::vector<LineRef> lines;
};
using TranscriptEdit =
    std::variant<AssignSpeaker, NameSpeaker, MergeSpeaker, EditText, SplitLine, JoinPrevious, DeleteLines>;

// The lines after the edit; `entries` stays as it is.
base::Result<std::vector<TranscriptEntry>> apply_edit(const TranscriptEdit& edit,
                                                      std::span<const TranscriptEntry> entries);
// Split at white space, joined with single spaces.
std::string normalize_text(std::string_view text);
// The indexes the references name, in the order given, or "The transcript changed meanwhile; try
// again".
base::Result<std::vector<std::size_t>> resolve_lines(std::span<const LineRef> lines,
                                                     std::span<const TranscriptEntry> entries);

inline constexpr std::size_t MOST_UNDO_STEPS = 30;

base::Result<void> save_edit(std::string_view id, const TranscriptEdit& edit);
base::Result<void> save_edit_in(const std::filesystem::path& meetings, std::string_view id, const TranscriptEdit& edit);
// Whether a step was undone.
base::Result<bool> undo_edit(std::string_view id);
base::Result<bool> undo_edit_in(const std::filesystem::path& meetings, std::string_view id);
base::Result<void> revert_edits(std::string_view id);
base::Result<void> revert_edits_in(const std::filesystem::path& meetings, std::string_view id);
bool can_undo(std::string_view id);
// Gives every line of the speaker the name, or takes their name away (none). Names are the
// speaker's, not the lines': no undo step and no kept original, as undo and revert keep current
// names. The export's turn headers follow.
base::Result<void> name_speaker(std::string_view id, const SpeakerKey& speaker, const std::optional<std::string>& name);
base::Result<void> name_speaker_in(const std::filesystem::path& meetings, std::string_view id, const SpeakerKey& speaker,
                                   const std::optional<std::string>& name);

bool has_kept_original(const std::filesystem::path& folder);
std::optional<std::vector<TranscriptEntry>> read_kept_original(const std::filesystem::path& folder);
base::Result<void> forget_kept_original(const std::filesystem::path& folder);
// A new final transcript was published: the history and the kept original go.
void forget_edits(std::string_view id, const std::filesystem::path& folder);
// The entries with each still existing speaker's name as `current` has it.
std::vector<TranscriptEntry> keep_current_names(std::vector<TranscriptEntry> entries,
                                                std::span<const TranscriptEntry> current);
// Publishes `after` and brings the exported Markdown's transcript section in step.
base::Result<void> write_edited_transcript(const std::filesystem::path& folder, const MeetingManifest& manifest,
                                           std::span<const TranscriptEntry> before,
                                           std::span<const TranscriptEntry> after);
// Replaces the export's transcript body when the export still ends with the rendering of
// `before` after "## Transcript" and an empty line; a hand-edited transcript is left alone.
base::Result<void> refresh_transcript_export(const std::filesystem::path& folder, const MeetingManifest& manifest,
                                             std::span<const TranscriptEntry> before,
                                             std::span<const TranscriptEntry> after);
// Rewrites the export's turn header lines whose speaker `after` names anew, wherever the user
// edited the file.
base::Result<void> refresh_speaker_export(const std::filesystem::path& folder, const MeetingManifest& manifest,
                                          std::span<const TranscriptEntry> before,
                                          std::span<const TranscriptEntry> after);

}  // namespace tavrin::meeting::edit

namespace tavrin::meeting {

// The export refreshes under the names their callers use: after the lines were edited, and after
// a speaker was named (`after` then carries the new names).
inline base::Result<void> refresh_export_after_edit(const std::filesystem::path& folder,
                                                    const MeetingManifest& manifest,
                                                    std::span<const TranscriptEntry> before,
                                                    std::span<const TranscriptEntry> after) {
  return edit::refresh_transcript_export(folder, manifest, before, after);
}
inline base::Result<void> refresh_export_after_naming(const std::filesystem::path& folder,
                                                      const MeetingManifest& manifest,
                                                      std::span<const TranscriptEntry> before,
                                                      std::span<const TranscriptEntry> after) {
  return edit::refresh_speaker_export(folder, manifest, before, after);
}

}  // namespace tavrin::meeting

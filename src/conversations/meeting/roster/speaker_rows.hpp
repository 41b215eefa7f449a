#pragma once
// One row per speaker of a transcript: each distinct track and speaker label of its lines.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "meeting/manifest.hpp"
#include "meeting/roster/roster.hpp"
#include "meeting/transcript.hpp"

namespace tavrin::meeting::roster {

struct TranscriptSpeakerRow {
  std::string label;                // the lines' speaker label; "" for lines without one
  std::optional<std::string> name;  // the name the speaker's lines carry
  MeetingSource track = MeetingSource::system;
  // What a roster lookup found for the speaker; nothing without a roster.
  std::optional<std::string> profile;
  std::optional<std::uint8_t> confidence;
};

// In order of each speaker's first line; the name is that of the first line that has one.
std::vector<TranscriptSpeakerRow> transcript_speaker_rows(std::span<const TranscriptEntry> entries);

// One speaker of a meeting as the meetings window lists it: the lines' track and label, the first
// name its lines carry, and what the roster member of that track and label holds.
struct SpeakerRow {
  std::string label;  // "" for the lines that carry no label
  std::optional<std::string> name;
  std::optional<Recognized> recognized;
  std::optional<std::string> saved;
  std::optional<std::string> shared_tile_name;
  std::optional<IdentityConflict> conflict;
  bool voiceprint = false;
  bool faceprint = false;
  Source source = Source::system;
  friend bool operator==(const SpeakerRow&, const SpeakerRow&) = default;
};

// One row per track and label of the lines, system rows before microphone rows, then by the
// label's display number ("speaker_9" is 10, before "speaker_10"), labels without one last, then
// by the display text.
std::vector<SpeakerRow> speaker_list(const Roster& roster, std::span<const TranscriptEntry> entries);

}  // namespace tavrin::meeting::roster

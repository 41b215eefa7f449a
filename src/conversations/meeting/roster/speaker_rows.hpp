#pragma once
// One row per speaker of a transcript: each distinct track and speaker label of its lines.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "meeting/manifest.hpp"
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

}  // namespace tavrin::meeting::roster

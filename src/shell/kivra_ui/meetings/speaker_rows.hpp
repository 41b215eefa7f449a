#pragma once
// The meetings window's speaker rows, and how what speaker identification found about each
// speaker survives an edit of the transcript lines.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "meeting/roster/speaker_rows.hpp"

namespace tavrin::kivra_ui::meetings {

// The candidate names offered when voice and face disagree.
struct NameConflict {
  std::optional<std::string> voice;
  std::optional<std::string> face;
  std::optional<std::string> screen;
  friend bool operator==(const NameConflict&, const NameConflict&) = default;
};

inline constexpr std::uint8_t kNoEvidence = 255;

struct SpeakerRow {
  std::string label;
  std::optional<std::string> name;
  std::optional<std::string> profile;    // the saved speaker the row is linked to
  std::optional<std::string> tile_name;  // read from a shared participant tile
  std::optional<NameConflict> conflict;
  std::optional<std::uint8_t> confidence;  // percent
  meeting::MeetingSource track = meeting::MeetingSource::system;
  bool linked = false;     // the two switches of the saved-speaker state that the speaker
  bool confirmed = false;  // panel reads to choose its naming actions
  std::uint8_t evidence = kNoEvidence;
  friend bool operator==(const SpeakerRow&, const SpeakerRow&) = default;
};

// One row per new row, in order: label, name and track from the new row; the identification from
// the first previous row with the same track and the byte-identical label, else none.
std::vector<SpeakerRow> merge_speaker_rows(std::vector<meeting::roster::TranscriptSpeakerRow> fresh,
                                           std::span<const SpeakerRow> previous);

}  // namespace tavrin::kivra_ui::meetings

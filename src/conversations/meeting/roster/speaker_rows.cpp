#include "meeting/roster/speaker_rows.hpp"

#include <algorithm>

namespace tavrin::meeting::roster {

std::vector<TranscriptSpeakerRow> transcript_speaker_rows(std::span<const TranscriptEntry> entries) {
  std::vector<TranscriptSpeakerRow> rows;
  for (const TranscriptEntry& e : entries) {
    const std::string label = e.speaker.value_or("");
    auto row = std::ranges::find_if(rows, [&](const TranscriptSpeakerRow& r) { return r.track == e.source && r.label == label; });
    if (row == rows.end()) {
      rows.push_back({label, e.name, e.source, std::nullopt, std::nullopt});
    } else if (!row->name && e.name) {
      row->name = e.name;
    }
  }
  return rows;
}

}  // namespace tavrin::meeting::roster

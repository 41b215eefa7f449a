#include "kivra_ui/meetings/speaker_rows.hpp"

#include <algorithm>

namespace tavrin::kivra_ui::meetings {

std::vector<SpeakerRow> merge_speaker_rows(std::vector<meeting::roster::TranscriptSpeakerRow> fresh,
                                           std::span<const SpeakerRow> previous) {
  std::vector<SpeakerRow> out;
  out.reserve(fresh.size());
  for (auto& row : fresh) {
    SpeakerRow merged;
    const auto match = std::ranges::find_if(
        previous, [&](const SpeakerRow& p) { return p.track == row.track && p.label == row.label; });
    if (match != previous.end()) merged = *match;
    merged.label = std::move(row.label);
    merged.name = std::move(row.name);
    merged.track = row.track;
    out.push_back(std::move(merged));
  }
  return out;
}

}  // namespace tavrin::kivra_ui::meetings

#include "meeting/roster/segments.hpp"

namespace tavrin::meeting::roster {

std::vector<SpeakerSegment> speaker_segments(std::span<const TranscriptEntry> lines, const std::set<MeetingSource>& tracks) {
  std::vector<SpeakerSegment> segments;
  for (const TranscriptEntry& line : lines) {
    if (!line.speaker || !tracks.contains(line.source)) continue;
    segments.push_back({*line.speaker, line.start_ms, line.end_ms, line.source});
  }
  return segments;
}

}  // namespace tavrin::meeting::roster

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

std::vector<::tavrin::vision::fusion::SpeakerTurn> turns_from_transcript(std::span<const TranscriptEntry> lines,
                                                                         const std::set<MeetingSource>& tracks) {
  namespace fusion = ::tavrin::vision::fusion;
  std::vector<fusion::SpeakerTurn> turns;
  for (SpeakerSegment& s : speaker_segments(lines, tracks)) {
    turns.push_back({std::move(s.speaker), s.start_ms, s.end_ms,
                     s.source == MeetingSource::system ? fusion::Source::system : fusion::Source::microphone});
  }
  return turns;
}

}  // namespace tavrin::meeting::roster

#pragma once
// The stretches of a meeting in which each diarized speaker talked, as the transcript's lines
// give them: what the fusion of faces and voices lines its visual evidence up with.

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "meeting/manifest.hpp"
#include "meeting/transcript.hpp"
#include "vision/fusion.hpp"

namespace tavrin::meeting::roster {

struct SpeakerSegment {
  std::string speaker;  // the diarized label
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  MeetingSource source = MeetingSource::system;
  friend bool operator==(const SpeakerSegment&, const SpeakerSegment&) = default;
};

// One segment per line of the given tracks that carries a speaker label, in line order; a line
// without a label gives none, whatever name it shows.
std::vector<SpeakerSegment> speaker_segments(std::span<const TranscriptEntry> lines, const std::set<MeetingSource>& tracks);

// The segments as the fusion's speaker turns.
std::vector<::tavrin::vision::fusion::SpeakerTurn> turns_from_transcript(std::span<const TranscriptEntry> lines,
                                                                         const std::set<MeetingSource>& tracks);

}  // namespace tavrin::meeting::roster

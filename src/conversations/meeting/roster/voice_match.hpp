#pragma once
// Which saved speaker each diarized speaker of one track is, by voiceprint: cosine similarity
// against the library's prints of the same model and size, with the model's threshold and, for
// the model that allows it, a relative rule for a speaker far closer to a profile than every
// other speaker of the track.

#include <map>
#include <span>
#include <string>

#include "meeting/roster/voiceprints.hpp"
#include "speaker_id/library.hpp"

namespace tavrin::meeting::roster {

// The model whose prints may match relatively below its threshold.
inline constexpr std::string_view RELATIVE_MODEL = "redimnet2-b6-vb2-vox2-lm";

// The threshold of `unstated` prints: 0.85 for RELATIVE_MODEL, 0.45 for any other model.
double default_voice_threshold(std::string_view model_version);

// The match of every speaker label of `prints` that has one, by label. Candidates are the
// profiles of exactly the prints' model with exactly `dimension` values; an `unusable` threshold
// matches nothing. A best score less than 0.05 ahead of the second best is ambiguous. Two
// labels may match one profile: the caller resolves that.
std::map<std::string, VoiceMatch> match_voices(const Voiceprints& prints, std::span<const speaker_id::library::Profile> profiles);
inline std::map<std::string, VoiceMatch> voice_matches(const Voiceprints& prints,
                                                       std::span<const speaker_id::library::Profile> profiles) {
  return match_voices(prints, profiles);
}

}  // namespace tavrin::meeting::roster

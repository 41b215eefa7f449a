#pragma once
// The words of a meeting's speaker roster ("speakers.json"): the track a member was heard on and
// how a recognition was decided. Written and read back wherever speaker evidence is kept.

#include <cstdint>

#include "base/json_fwd.hpp"

namespace tavrin::meeting::roster {

// The audio a speaker was heard on: the system's sound or the user's microphone, as in the
// `source` of the meeting's transcript lines.
enum class Source : std::uint8_t { system, microphone };
constexpr auto json_words(base::json::For<Source>) {
  return base::json::words<Source>("Source", "system", "microphone");
}

// How a voice match was accepted: its similarity reached the threshold, or it fell below it but
// was far closer than any other speaker of the same track.
enum class Decision : std::uint8_t { absolute, relative };
constexpr auto json_words(base::json::For<Decision>) {
  return base::json::words<Decision>("Decision", "absolute", "relative");
}

}  // namespace tavrin::meeting::roster

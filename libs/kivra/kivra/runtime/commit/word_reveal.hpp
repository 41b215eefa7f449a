#pragma once
// The word-by-word reveal of text that streams in: each word appended to a text gets the time at
// which it shows, spaced so that a short append trickles in and a long backlog catches up.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace kivra::runtime::word_reveal {

// One text node's reveal: its words' start offsets with the times they show, how much of the
// text it has taken in, and its speed.
struct RevealState {
  std::vector<std::pair<std::uint32_t, double>> words;
  std::uint32_t tracked = 0;
  float speed = 0.0F;
  // How long a word takes to fade in from its time, in seconds; 0 shows it whole at its time.
  float fade = 0.0F;
};

// Starts a reveal for a text that shows now: a node that enters reveals its text from the
// start, one already shown (or hidden) reveals nothing of what it holds.
RevealState start(std::string_view text, bool entering, bool hidden);

// Takes in the text as it is at `now`. A text that shrank or no longer fits the tracked length
// starts over with nothing to reveal; appended words are given their times, after `latest`
// (the last word any text revealed), which moves on with them.
void update(RevealState& state, std::string_view text, double now, float speed, bool reduced_motion, double& latest);

}  // namespace kivra::runtime::word_reveal

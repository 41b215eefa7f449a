#pragma once
// The chapter pipeline: while the call replays it makes a pass over the lines heard since the
// previous one once enough time and words have gone by, lets them vote for a topic, opens a
// chapter when two passes in a row hear a new topic far enough from the current chapter's
// start, and collects the scripted notes heard. After Stop a last pass takes the rest of the call
// and a boundary pass moves each chapter's start back to where its topic begins.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "kivra_ui/stories/live_notes/script.hpp"
#include "kivra_ui/stories/live_notes/state.hpp"

namespace tavrin::kivra_ui::inline stories::live_notes::pipeline {

inline constexpr std::uint64_t PASS_STEP_MS = 1000;
inline constexpr std::uint64_t PASS_SPACING_MS = 75'000;
inline constexpr std::size_t PASS_WORDS = 40;
inline constexpr std::uint64_t CHAPTER_LENGTH_MS = 90'000;

// The end of the script: the last line's end + 5 ms (4000 ms without lines).
std::uint64_t script_end(const script::Script& script);
// "{:02}:{:02}" of whole minutes and seconds.
std::string time_label(std::uint64_t ms);

struct PassResult {
  std::size_t topic = 0;
  std::uint64_t start = 0;  // start of the first line taken
  std::uint64_t end = 0;    // largest end among the lines taken
};

// The vote of the lines ending in (last pass end, until]: the topic with the most text bytes
// (the lower topic on a tie); none without lines.
std::optional<PassResult> vote(const LiveNotesState& state, const script::Script& script, std::uint64_t until);

// Appends every note not yet heard whose last supporting line starts no later than `time`, in
// the note table's order; returns how many.
std::size_t hear_notes(LiveNotesState& state, const script::Script& script, std::uint64_t time);

// Moves the clock towards `target` in steps of a second, running the passes that fall due, and
// stops the story at the end of the script. True when the clock's whole second changed or a pass
// ran.
bool advance(LiveNotesState& state, std::uint64_t target);

// Ends the live phase (nothing outside it), opening a waiting chapter that is far enough on.
void stop(LiveNotesState& state);

// After Stop: the last pass over the rest of the call, then the boundary pass.
void last_pass(LiveNotesState& state);
void boundary_pass(LiveNotesState& state);

// The heard note whose last supporting line starts latest (the first heard on a tie).
std::optional<std::size_t> newest_note(const LiveNotesState& state);

}  // namespace tavrin::kivra_ui::stories::live_notes::pipeline

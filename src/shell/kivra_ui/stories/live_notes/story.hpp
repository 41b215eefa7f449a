#pragma once
// The live notes story: a built-in design call replayed on a fast clock, with chapters found as
// it plays, notes, copy and a guided tour. The playground is not in the app yet; the story is
// handed over as a record of its path, first state, tick, keys and named states, which the
// playground's story set takes once it lands, in the story record the HUD stories share.

#include <cstdint>
#include <string_view>
#include <vector>

#include "kivra_ui/stories/live_notes/state.hpp"
#include "kivra_ui/stories/story_record.hpp"

namespace kivra::el::tx {
class Tx;
}

namespace tavrin::kivra_ui::inline stories::live_notes {

// Moves the story on to wall-clock time `now` (seconds): the replay clock, the automatic tour,
// the timed phases after Stop and the flash's expiry. True when the stage must be drawn again.
bool tick(LiveNotesState& state, double now);

// The tour ends for good with any of the user's own moves on the capsule.
void tour_off(LiveNotesState& state);

using Story = story_record::Story<LiveNotesState, kivra::el::tx::Tx>;

// The story's definition, with its keys in their help order.
Story story_key_help();

// The key handlers.
void play_from_start(LiveNotesState& state, kivra::el::tx::Tx& tx);
void toggle_pause(LiveNotesState& state, kivra::el::tx::Tx& tx);
void change_speed(LiveNotesState& state, kivra::el::tx::Tx& tx);
void show_newest_lines(LiveNotesState& state, kivra::el::tx::Tx& tx);
void stop_story(LiveNotesState& state, kivra::el::tx::Tx& tx);
// n, m, h and c. Each first ends the tour, as any key of the user's does.
// Plays on, a second of script at a time, until a chapter opens or the call ends; nothing once it has.
void jump_to_next_chapter(LiveNotesState& state, kivra::el::tx::Tx& tx);
// The notes' next corner: four presses come back to the first.
void move_to_next_corner(LiveNotesState& state, kivra::el::tx::Tx& tx);
void toggle_notes(LiveNotesState& state, kivra::el::tx::Tx& tx);
// Copies everything the first time, afterwards only what is new since the last copy.
void copy_notes(LiveNotesState& state, kivra::el::tx::Tx& tx);

}  // namespace tavrin::kivra_ui::stories::live_notes

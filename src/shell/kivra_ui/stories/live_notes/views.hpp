#pragma once
// The live notes story's views, rebuilt every frame from its state: the stage (a mock screen
// with a call window and the capsule in a corner), the capsule with its chapters, notes and
// summary, the note cards, and the side panel with the clock, the state and the pass log.

#include <cstddef>
#include <optional>
#include <string>

#include "kivra/el/el.hpp"
#include "kivra/runtime/rebuild/layout_read.hpp"
#include "kivra_ui/stories/live_notes/copy.hpp"
#include "kivra_ui/stories/live_notes/notes.hpp"
#include "kivra_ui/stories/live_notes/state.hpp"

namespace kivra_kit::kit {
struct Kit;
}

namespace tavrin::kivra_ui::inline stories::live_notes::views {

struct Look {
  const kivra_kit::kit::Kit& theme;
  float pixel = 1.0F;  // one physical pixel in points
};

using Box = kivra::runtime::layout_read::Box;

// The side panel's state line.
std::string state_line(const LiveNotesState& state);
// The pill's title.
std::string pill_title(const LiveNotesState& state);
// The chapter the capsule shows open: in phase 0 the chosen one, else the last; after Stop only a
// chosen one.
std::optional<std::size_t> open_chapter(const LiveNotesState& state);
// "1 decision · 2 to-dos" of the heard notes by kind; facts are not counted.
std::string summary_counts(const LiveNotesState& state);

// Where a drop of the capsule lands: the anchor (the capsule's left edge plus half its width,
// its top plus half the pill's height, moved by the drag offset) against the screen's centre.
void drop_capsule(LiveNotesState& state, const Box& screen, const Box& capsule);
// A click on chapter k's title: opens or closes it.
void click_chapter(LiveNotesState& state, std::size_t chapter);

kivra::el::El capsule_button(const Look& look, std::string key, std::string label, copy::CopyKind kind,
                             std::size_t chapter);
kivra::el::El note_card(const Look& look, const notes::NoteView& note, bool shown);
kivra::el::El capsule(const LiveNotesState& state, const Look& look, std::optional<Box> screen,
                      std::optional<Box> capsule);
// Reads the screen's and the capsule's boxes of the previous layout for a drop.
kivra::el::El stage(const LiveNotesState& state, const Look& look);
kivra::el::El side_panel(const LiveNotesState& state, const Look& look);

}  // namespace tavrin::kivra_ui::stories::live_notes::views

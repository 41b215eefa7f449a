#include "kivra_ui/stories/live_notes/story.hpp"

#include <algorithm>
#include <cmath>

#include "base/sat_cast.hpp"
#include "kivra_ui/stories/live_notes/copy.hpp"
#include "kivra_ui/stories/live_notes/pipeline.hpp"
#include "kivra_ui/stories/live_notes/views.hpp"

namespace tavrin::kivra_ui::live_notes {
namespace {

constexpr double kShowAfter = 1.0;
constexpr double kHideAfter = 3.0;
constexpr double kMoveAfter = 0.6;
constexpr double kLastPassAfter = 1.4;
constexpr double kDoneAfter = 1.6;

bool run_tour(LiveNotesState& state) {
  bool redraw = false;
  const std::size_t chapters = state.chapters.size();
  const double now = state.now;
  if (state.tour_show.step == 0 && chapters >= 2 && state.notes_open) state.tour_show = {1, now + kShowAfter};
  if (state.tour_show.step == 1 && now >= state.tour_show.deadline) {
    state.tour_show.step = 2;
    state.shown_note = state.tour_note = pipeline::newest_note(state);
    redraw = true;
  }
  if (state.tour_show.step == 2) {
    if (state.tour_hide.step == 0) state.tour_hide = {1, now + kHideAfter};
    if (state.tour_hide.step == 1 && now >= state.tour_hide.deadline) {
      state.tour_hide.step = 2;
      // The user may have opened another note meanwhile: leave that one showing.
      if (state.shown_note == state.tour_note) {
        state.shown_note.reset();
        redraw = true;
      }
    }
  }
  if (state.tour_move.step == 0 && chapters > 2) state.tour_move = {1, now + kMoveAfter};
  if (state.tour_move.step == 1 && now >= state.tour_move.deadline) {
    state.tour_move.step = 2;
    state.at_right = !state.at_right;
    state.at_bottom = true;
    redraw = true;
  }
  return redraw;
}

bool run_phases(LiveNotesState& state) {
  const double since = state.now - state.phase_time;
  if (state.phase == 1 && since >= kLastPassAfter) {
    pipeline::last_pass(state);
    pipeline::boundary_pass(state);
    state.phase = 2;
    state.phase_time = state.now;
    return true;
  }
  if (state.phase == 2 && since >= kDoneAfter) {
    state.phase = 3;
    state.phase_time = state.now;
    return true;
  }
  return false;
}

LiveNotesState initial() { return LiveNotesState{}; }

void notes_open(LiveNotesState& state) { state.notes_open = true; }
// The views at a pixel of one point.
kivra::el::El stage_view(const LiveNotesState& state, const kivra_kit::kit::Kit& theme) {
  return views::stage(state, {theme});
}
kivra::el::El side_view(const LiveNotesState& state, const kivra_kit::kit::Kit& theme) {
  return views::side_panel(state, {theme});
}
void notes_hidden(LiveNotesState& state) { state.notes_open = false; }

}  // namespace

bool tick(LiveNotesState& state, double now) {
  const double elapsed = state.has_previous_time ? std::max(now - state.previous_time, 0.0) : 0.0;
  state.has_previous_time = true;
  state.previous_time = now;
  state.now = now;
  bool redraw = false;
  if (state.phase == 0 && state.playing) {
    const auto step = base::sat_cast<std::uint64_t>(std::trunc(elapsed * state.speed() * 1000.0));
    redraw = pipeline::advance(state, state.clock + step) || redraw;
  }
  if (state.tour_on && state.phase == 0) redraw = run_tour(state) || redraw;
  redraw = run_phases(state) || redraw;
  if (state.flash && now >= state.flash->expires) {
    state.flash.reset();
    redraw = true;
  }
  return redraw;
}

void tour_off(LiveNotesState& state) { state.tour_on = false; }

void play_from_start(LiveNotesState& state, kivra::el::tx::Tx&) {
  // The story has no replay of its own yet, so playing from the start begins from the first state;
  // the wall clock carries on, so the next tick measures from now.
  const double now = state.now;
  state = initial();
  state.has_previous_time = true;
  state.previous_time = now;
  state.now = now;
  state.playing = true;
}

void toggle_pause(LiveNotesState& state, kivra::el::tx::Tx&) {
  if (state.phase == 0) state.playing = !state.playing;
}

void change_speed(LiveNotesState& state, kivra::el::tx::Tx&) { state.speed_index = (state.speed_index + 1) % 3; }

void show_newest_lines(LiveNotesState& state, kivra::el::tx::Tx&) {
  tour_off(state);
  const auto newest = pipeline::newest_note(state);
  if (state.shown_note && state.shown_note == newest) {
    state.shown_note.reset();
  } else {
    state.shown_note = newest;
  }
}

void stop_story(LiveNotesState& state, kivra::el::tx::Tx&) {
  tour_off(state);
  pipeline::stop(state);
}

void jump_to_next_chapter(LiveNotesState& state, kivra::el::tx::Tx&) {
  tour_off(state);
  // Past the end the clock stops and the call stops with it (phase 1), so the loop ends.
  const auto finished = [&] { return state.phase != 0; };
  if (finished()) return;
  const std::size_t chapters = state.chapters.size();
  while (state.chapters.size() == chapters && !finished()) pipeline::advance(state, state.clock + 1000);
}

void move_to_next_corner(LiveNotesState& state, kivra::el::tx::Tx&) {
  tour_off(state);
  const bool right = state.at_right;
  state.at_right = !state.at_bottom;
  state.at_bottom = right;
}

void toggle_notes(LiveNotesState& state, kivra::el::tx::Tx&) {
  tour_off(state);
  state.notes_open = !state.notes_open;
}

void copy_notes(LiveNotesState& state, kivra::el::tx::Tx& tx) {
  tour_off(state);
  copy::copy_chapter(state, state.copied_once ? copy::CopyKind::new_ : copy::CopyKind::all, 0, tx);
}

Story story_key_help() {
  Story story;
  story.path = "Prototypes/Meetings/Live notes";
  story.make = initial;
  story.tick = tick;
  story.description = stage_view;
  story.side_panel = side_view;
  story.keys = {
      {'r', "Play from the start", play_from_start},
      {'p', "Pause or resume", toggle_pause},
      {'f', "Faster or slower", change_speed},
      {'n', "Jump to the next chapter", jump_to_next_chapter},
      {'m', "Move to the next corner", move_to_next_corner},
      {'h', "Hide or show the notes", toggle_notes},
      {'c', "Copy all, then copy new", copy_notes},
      {'l', "Show the newest note's lines", show_newest_lines},
      {'s', "Stop", stop_story},
  };
  story.play = 'r';
  story.variants = {{"Notes open", notes_open}, {"Notes hidden", notes_hidden}};
  return story;
}

}  // namespace tavrin::kivra_ui::live_notes

#pragma once
// The one story record of the prototype stories until the playground comes: a story's path, its
// first state, its clock, its stage and side views, its keys and its named variants. The HUD
// stories and the live notes story are both kept in it.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kivra/el/el.hpp"

namespace kivra_kit::kit {
struct Kit;
}

namespace tavrin::kivra_ui::inline stories::story_record {

// A key of the story's key help; `Turn` is what its handler may ask of the story's turn.
template <class State, class Turn>
struct Key {
  char key;
  std::string_view label;
  void (*action)(State& state, Turn& turn);
};

// A named state the playground can apply.
template <class State>
struct Variant {
  std::string id;
  std::function<void(State&)> apply;
};

template <class State, class Turn>
struct Story {
  std::string path;
  std::function<State()> make;
  // Moves the story on to wall-clock `now` (seconds); true when the stage must be drawn again.
  // None: the story keeps its time in `Turn`.
  bool (*tick)(State& state, double now) = nullptr;
  kivra::el::El (*description)(const State&, const kivra_kit::kit::Kit&) = nullptr;  // the stage
  kivra::el::El (*side_panel)(const State&, const kivra_kit::kit::Kit&) = nullptr;
  std::vector<Key<State, Turn>> keys;
  // The key that plays the story from its start: pressed when a run opens the story; none: 0.
  char play = 0;
  std::vector<Variant<State>> variants;
};

}  // namespace tavrin::kivra_ui::stories::story_record

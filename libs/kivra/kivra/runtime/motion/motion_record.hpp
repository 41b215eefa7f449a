#pragma once

#include "kivra/runtime/basis.hpp"

namespace kivra::runtime::records {

// The motion scene and the motion beside it: word reveals, loops and content slides.
struct Motion {
  types::AnimSource anim_sources;

  // --- Motion, text, layout.
  kivra_motion::scene::Scene scene;

  // The word reveal of each streaming text node, and the time the last word of any of them shows.
  std::unordered_map<types::NodeId, word_reveal::RevealState, kivra_motion::props::NodeIdHash> reveal_states;
  double latest_reveal = -std::numeric_limits<double>::infinity();

  std::vector<float> node_time_scales;  // the scale list of the last commit

  // --- Content slides. The node pass notes each row's first child that moved inside its row; once
  // the growth step has set the rows' tracks, the moves are handed to the rows' lists, and a move a
  // slide takes lands in the scene at once, since paint shows the slide instead.
  struct SlideHandoff {
    std::uint32_t node = 0;
    types::NodeId row;
    types::NodeId list;
    float delta = 0.0F;  // where the scene showed the child less where layout put it, points
    kivra_motion::scene::Rect frame;
  };
  std::vector<SlideHandoff> slide_handoffs;

  // The running loop of each looping node, and the switch that holds every loop at a fixed pose.
  std::unordered_map<types::NodeId, kivra_motion::looping::LoopTrack, kivra_motion::props::NodeIdHash> loops;
  bool loops_held = false;
  // Set by paint when a loop it drew runs or waits for its start: the window needs another frame.
  bool looping_active = false;
  // Set by paint when a media element it drew plays on: the window needs another frame.
  bool video_active = false;

  // The loop clock: the last sample of the runtime's clock and of the scene time it showed, and
  // the lag of the scene behind the clock not yet made up.
  struct LoopClock {
    bool sampled = false;
    double wall = 0.0;
    double scene = 0.0;
    double lag = 0.0;
  };
  LoopClock loop_clock;

  // The animated value of a colour property while its track runs, else the style's; an amount
  // property's current value in [0, 1].
  color::Color shown_colour(types::NodeId id, std::uint16_t prop, const color::Color& style) const;
  float shown_amount(types::NodeId id, std::uint16_t prop) const;

  // Whether a node's own motion runs: a moving property, a springing pose or an active loop.
  bool node_moving(types::NodeId id) const;
  // The same, told whether the node runs any live track at all.
  bool node_moving(types::NodeId id, bool any_live_track) const;
};

}  // namespace kivra::runtime::records

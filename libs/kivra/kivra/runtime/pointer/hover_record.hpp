#pragma once

#include "kivra/runtime/basis.hpp"

namespace kivra::runtime::records {

// Hover: the hovered elements, the hover delays, the tool tip and help regions.
struct Hover {
  bool hover_hit = false;

  // The elements whose hover amount heads to 1, as the interaction states last set them (the
  // pressed one is the pointer record's); paint reads the amounts themselves, from the scene.
  std::vector<std::string> hovered_paths;

  // Scratch lists of the hover update, kept so that a move allocates nothing in steady state.
  std::vector<std::string> hover_keys_scratch;
  std::vector<std::string> hover_list_scratch;
  std::vector<std::uint32_t> hover_new_scratch;

  // The link states of the text under the pointer as the last pointer event left them; a change
  // asks for a repaint.
  std::optional<std::pair<std::string, links::LinkStates>> shown_link_states;

  std::optional<std::string> hover_target;
  std::vector<std::string> hovered;     // the elements with `on_hover_change` under the pointer
  std::vector<std::string> delayed_on;  // delayed hover-ons reported and not yet reported off
  struct Flip {
    std::string key;
    bool on = false;
    double due = 0.0;
  };
  std::vector<Flip> flips;
  std::vector<std::pair<std::string, el::handler_kinds::FlagTx>> departed;
  bool pointer_moved_in_motion = false;
  bool hover_held = false;
  bool hover_on_hold = false;

  // The tool tip: the help target under the pointer and when the pointer reached it; input
  // dismisses it until the target changes. `help_tip` is the text of the bubble on screen.
  struct TooltipTarget {
    std::uint8_t kind = 0;  // 0 the node's own help, 1 a link's
    std::uint32_t link = 0;
    std::string key;
    double arrived = 0.0;
  };
  std::optional<TooltipTarget> tooltip;
  bool tooltip_dismissed = false;
  bool tooltip_shown = false;
  double tooltip_delay = 0.75;  // seconds from the pointer's arrival to the bubble
  std::optional<std::string> help_tip;
  std::optional<std::string> help_key;  // the element whose help region the pointer was last over
  bool help_disabled = false;
  std::array<std::uint64_t, 2> help_generations{};
};

}  // namespace kivra::runtime::records

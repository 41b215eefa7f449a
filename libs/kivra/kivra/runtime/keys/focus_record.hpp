#pragma once

#include "kivra/runtime/basis.hpp"

namespace kivra::runtime::records {

// Keyboard focus: the focused element, the focus layers, the Tab order, focus rings and the inputs
// focus follows.
struct Focus {
  // --- Interaction state.
  std::optional<std::string> focused_path;
  std::optional<std::string> focused_before_rebuild;
  // The dismissable layers that took the focus in, outermost first: each layer's key path with
  // the focus it found when it opened.
  std::vector<std::pair<std::string, std::optional<std::string>>> focus_stack;
  std::optional<std::string> previous_focused_path;  // follows the focus except during a press
  std::optional<std::string> last_focused;           // the most recent focus
  bool focus_visible = false;                        // focus was moved by the keyboard
  // The element a handler asked to focus, by its key or key path, for the coming rebuild.
  std::optional<std::string> requested_focus;

  // The focus move the answers were found for.
  struct FocusRings {
    std::uint64_t focus_moves = ~std::uint64_t{0};
    std::vector<std::uint8_t> on;  // per node: 1 where the ring shows
  };
  mutable FocusRings ring_state;

  // The ring the window draws on a focused element that draws none of its own, per appearance
  // (light, dark): the system's focus blue, two points wide, one point off the box.
  std::array<el::focus::FocusRing, 2> default_rings{
      el::focus::FocusRing{color::Color{0.0F, 0.40F, 0.87F, 0.9F}, 2.0F, 1.0F},
      el::focus::FocusRing{color::Color{0.30F, 0.60F, 1.0F, 0.9F}, 2.0F, 1.0F}};

  // Raised by each change of `focused_path`, which moves go through `set_focus` for, and by each
  // new arena (a commit, a sweep, the repair's stand-in arena): whatever replaces `nodes` raises
  // it, since the ring answers follow it.
  std::uint64_t focus_moves = 0;

  std::optional<std::uint32_t> focused_link;  // the link of the focused text the keyboard reached
  std::string type_ahead_buffer;
  double type_ahead_time = -1.0e9;
  // Tab reaches every control unless the desktop asks for the reduced order and the window does
  // not keep the full one. Linux has no such desktop setting: the full order is the default.
  bool full_keyboard_access = true;
  bool full_tab_order = false;

  // The histories of focused inputs that left the tree, so that one coming back is known.
  std::vector<std::weak_ptr<const edit::history::History>> kept_histories;
  std::optional<std::string> input_drag;  // the text input in which a press is dragging
  // The text inputs of virtual-list rows that are not mounted, by the path each has while its row
  // is mounted, in walk order: keyboard focus and the kept histories treat them as nodes. Each
  // keeps its editor as last built and its binding to the state (none when it edits no state).
  struct OffscreenInput {
    std::shared_ptr<const el::InputRecord> record;
    std::shared_ptr<const el::InputSpec> binding;
  };
  std::vector<std::pair<std::string, OffscreenInput>> offscreen_inputs;

  const BuiltTree* focus_tree = nullptr;

  std::optional<std::pair<std::string, Rect>> caret_report;

  bool blur_handled = false;

  mutable std::vector<std::uint8_t> exit_known;  // the Tab order's `known`

  struct FocusScope {
    key_index::ArenaIdentity arena;
    bool valid = false;
    std::optional<std::uint32_t> root;
    std::vector<std::uint8_t> mask;
    // What the scope's passes may skip, found once per arena: whether every parent comes before
    // its children, and the first node that hangs from an anchor (the size when none does).
    key_index::ArenaIdentity facts_arena;
    bool facts_valid = false;
    bool parents_first = true;
    std::uint32_t first_anchored = 0;
  };
  mutable FocusScope scope_state;

  bool focus_by_hover = false;
  // The current focus was set by a pointer press: a rebuild keeps the playground's focus region.
  bool focus_by_press = false;

  // The binding kept under `path` in the offscreen input map; null when there is none.
  const el::InputSpec* offscreen_binding(std::string_view path) const;

  bool in_focus_scope(std::uint32_t node, std::optional<std::uint32_t> scope) const;
};

}  // namespace kivra::runtime::records

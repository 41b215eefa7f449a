#pragma once

#include "kivra/runtime/basis.hpp"

namespace kivra::runtime::records {

// What a key press's routing settles before its steps: the key, and the focus it meets.
struct KeyRoute {
  const edit::keys::KeyEvent& key;
  edit::keys::Key::Kind kind;
  bool repeat;
  bool ring_was_visible;  // the focus ring showed before this key
  bool had_focus;
  std::optional<std::uint32_t> node;  // the focused node
  bool input_focused;
  std::optional<std::uint32_t> scope;  // the focus scope, if one traps the focus
  bool node_ready;                     // the focused node can take the focus
};

// Key routing, the modifier keys and text composition.
struct Keys {
  std::uint32_t key_up_swallow_count = 0;
  bool swallow_next_key_up = false;
  bool key_up_mode = false;                  // some element handles key releases (set at every commit)
  bool key_up_forced = false;                // releases are queued whatever the balance says
  std::optional<std::string> nav_focus_key;  // focused at the last plain press
  std::uint32_t nav_focus_count = 0;         // presses since, not yet released
  // The window's key hook: the window's state (or what an open playground stages), the key and
  // the transaction; true when it handled the key.
  std::move_only_function<bool(states::States&, const edit::keys::KeyEvent&, el::tx::Tx&)> key_hook;
  bool key_dispatch = true;  // off: modifier key events reach nobody

  // The activation key (Enter, Space, Escape) last pressed fresh, with the element focused then.
  struct PressedKey {
    std::optional<edit::keys::Key> key;
    std::uint8_t code = input::physical_input::code::none;
    std::optional<std::string> focused;
    // Held when a focus layer opened: neither its repeats nor its release reach an element.
    bool before_layer = false;
  };
  std::optional<PressedKey> pressed_key;
  // The element the last Control+V went to (`paste_key`), chosen when the key arrives: the
  // focused element that pastes, or none for the scope's root.
  std::optional<std::string> paste_into;
  std::uint32_t composition_keys = 0;  // keys pressed while a composition is in progress

  modifier_keys::ModifierKeys modifier_keys;
  el::tx::Modifiers modifiers;
  bool shift_held = false;

  bool composing = false;  // a key-text composition is active

  bool key_text_reset = false;    // the composition's text must be reset
  SecretString pending_key_text;  // the composition's text; wiped when it goes
  std::optional<std::string> held_key;

  // Where the routing of a key press stopped for a step that the floors above keys/ own: the
  // route it had settled, and what is left to do. The key route above (actions/key_route.cpp)
  // takes it as soon as the routing returns, serves the step and goes on with the route; it
  // never outlives that call, since the route holds the key by reference.
  struct RouteThen {
    enum class Step : std::uint8_t {
      activate_link,   // Space or Return activates the focused node: its keyboard link first, else
                       // its press (`press_focused`)
      copy_selection,  // the copy shortcut: the selection copies, else the route goes on with the
                       // context-menu key (`route_menu_key`) and its last steps (`finish_key_route`)
    };
    Step step;
    KeyRoute route;
  };
  std::optional<RouteThen> route_then;

  // Builds one row of a virtual list from its row source as the commit builds it, handed down by
  // the runtime's construction (CommitSteps::build_virtual_row): Home, End and a page key build a
  // row that is not mounted to find where the focus goes.
  using RowBuilder = el::El (*)(RuntimeCore& rt, const el::virtual_rows::RowSource& source, std::string_view list_path,
                                const el::virtual_list::VirtualList& list, std::size_t index);
  RowBuilder build_far_row = nullptr;
};

}  // namespace kivra::runtime::records

#pragma once
// The open playground's key map: what one key press does in the list, the stage or the side
// column. `key_move` only decides; the runtime's key routing carries the answer out.

#include <cstdint>
#include <optional>

#include "kivra/edit/keys.hpp"
#include "kivra/playground/playground.hpp"

namespace kivra::playground {

struct KeyMove {
  enum Kind : std::uint8_t { Pass, Swallow, Request, EnterControls, EnterStage, FocusFilter, BackToList, MoveFocus };
  Kind kind = Pass;
  std::optional<playground::Request> request;  // Request
  std::int32_t step = 0;                       // MoveFocus: -1 or +1
  friend bool operator==(const KeyMove&, const KeyMove&) = default;
};

// The key's character as the playground reads it: a one-character text key without Command,
// A to Z folded to a to z; none for any other key.
std::optional<char32_t> key_character(const edit::keys::KeyEvent& key);
KeyMove key_move(const Playground& pg, const edit::keys::KeyEvent& key, Panel area);

}  // namespace kivra::playground

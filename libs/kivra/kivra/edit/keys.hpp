#pragma once
// A key press as elements' key handlers receive it.

#include <cstdint>
#include <string>

namespace kivra::edit::keys {

struct KeyEvent {
  std::string key;       // the text the key types (" ", "a") or, when `named`, its name ("Enter")
  bool named = false;
  bool pressed = true;
  bool repeat = false;   // an auto-repeated press
  std::uint64_t word = 0;  // the packed key word it came with
};

}  // namespace kivra::edit::keys

// A key as event-log lines print it.

#include <cstddef>
#include <string>

#include "base/unicode_text.hpp"
#include "kivra/edit/keys.hpp"
#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

namespace {

using Kind = edit::keys::Key::Kind;

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::text: return "Text";
    case Kind::enter: return "Enter";
    case Kind::backspace: return "Backspace";
    case Kind::del: return "Delete";
    case Kind::left: return "Left";
    case Kind::right: return "Right";
    case Kind::up: return "Up";
    case Kind::down: return "Down";
    case Kind::home: return "Home";
    case Kind::end: return "End";
    case Kind::page_up: return "PageUp";
    case Kind::page_down: return "PageDown";
    case Kind::insert: return "Insert";
    case Kind::print_screen: return "PrintScreen";
    case Kind::scroll_lock: return "ScrollLock";
    case Kind::pause: return "Pause";
    case Kind::escape: return "Escape";
    case Kind::tab: return "Tab";
    case Kind::command: return "Command";
    case Kind::function: return "Function";
    case Kind::context_menu: return "ContextMenu";
    case Kind::modifier: return "Modifier";
  }
  return "";
}

const char* modifier_name(edit::keys::Key::Modifier m) {
  static constexpr const char* names[] = {"ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight", "AltLeft",
                                          "AltRight",  "SuperLeft",  "SuperRight",   "Fn"};
  return names[static_cast<std::size_t>(m) % 9];
}
}  // namespace

// The key as event-log lines print it: its kind name, with its payload where it has one.
std::string key_debug(const edit::keys::Key& key) {
  std::string out = kind_name(key.kind);
  switch (key.kind) {
    case Kind::text:
      out += "(\"" + key.text + "\")";
      break;
    case Kind::command: {
      std::string ch;
      base::unicode::append_utf8(ch, key.character);
      out += "('" + ch + "')";
      break;
    }
    case Kind::function:
      out += "(" + std::to_string(key.number) + ")";
      break;
    case Kind::modifier:
      out += std::string(" { pressed: ") + (key.pressed ? "true" : "false") + ", modifier: " + modifier_name(key.modifier) +
             " }";
      break;
    default:
      break;
  }
  return out;
}

}  // namespace kivra::runtime

// `wl-virtual-input [WIDTH HEIGHT]`: a pointer and a keyboard of the tests' own on a wlroots
// compositor (sway), through its virtual pointer and virtual keyboard protocols. A headless
// compositor has no input devices, so its seat offers neither and its clients take no clicks and
// no keys until they exist. It prints "ready" once both are on the seat, then reads commands from
// standard input, one a line, and answers each with "ok" once the compositor has handled it (or
// "error: …"):
//   move X Y        the pointer to (X, Y) of the WIDTH x HEIGHT layout (1280 x 800 by default)
//   press [BUTTON]  a button down (the evdev code; 272, the left button, by default)
//   release [BUTTON]
//   click [BUTTON]  press and release
//   key CODE...     each key (its evdev code, 30 for A) pressed and released in turn, on the US
//                   layout; a code written +CODE is held down until the line's end (a modifier)
// It ends at the end of its input, taking the devices away.

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

constexpr std::uint32_t kLeftButton = 272;  // BTN_LEFT

struct Globals {
  wl_seat* seat = nullptr;
  zwlr_virtual_pointer_manager_v1* manager = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboards = nullptr;
};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  auto* globals = static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !globals->seat) {
    globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    globals->manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
  } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    globals->keyboards = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  }
}

void global_remove(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener kRegistry{global, global_remove};

std::uint32_t now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint32_t>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

// The US layout's keymap, as a compositor takes a keyboard's: a file of its text and the final NUL.
// The keymap is kept for the modifiers' state, which a virtual keyboard sends itself.
xkb_keymap* give_keymap(zwp_virtual_keyboard_v1* keyboard) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
  xkb_keymap* keymap = context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
  char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
  bool given = false;
  if (text) {
    const std::size_t size = std::strlen(text) + 1;
    const int fd = memfd_create("keymap", MFD_CLOEXEC);
    if (fd >= 0 && write(fd, text, size) == static_cast<ssize_t>(size)) {
      zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<std::uint32_t>(size));
      given = true;
    }
    if (fd >= 0) close(fd);
    std::free(text);
  }
  xkb_context_unref(context);
  if (given) return keymap;
  xkb_keymap_unref(keymap);
  return nullptr;
}

// A key goes down or up, and the modifiers it changes with it: the compositor takes a virtual
// keyboard's modifiers from the client, not from its keys.
void send_key(zwp_virtual_keyboard_v1* keyboard, xkb_state* state, std::uint32_t code, bool down) {
  zwp_virtual_keyboard_v1_key(keyboard, now_ms(), code, down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  // xkb numbers keys 8 above evdev.
  if (xkb_state_update_key(state, code + 8, down ? XKB_KEY_DOWN : XKB_KEY_UP) != 0) {
    zwp_virtual_keyboard_v1_modifiers(keyboard, xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED),
                                      xkb_state_serialize_mods(state, XKB_STATE_MODS_LATCHED),
                                      xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED),
                                      xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t width = argc > 2 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 1280;
  const std::uint32_t height = argc > 2 ? static_cast<std::uint32_t>(std::atoi(argv[2])) : 800;
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::cout << "error: no Wayland display" << std::endl;
    return 1;
  }
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, &globals);
  wl_display_roundtrip(display);
  if (!globals.manager || !globals.keyboards || !globals.seat) {
    std::cout << "error: the compositor offers no zwlr_virtual_pointer_manager_v1 or zwp_virtual_keyboard_manager_v1"
              << std::endl;
    return 1;
  }
  zwlr_virtual_pointer_v1* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals.manager, globals.seat);
  zwp_virtual_keyboard_v1* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(globals.keyboards, globals.seat);
  xkb_keymap* keymap = give_keymap(keyboard);
  xkb_state* state = keymap ? xkb_state_new(keymap) : nullptr;
  if (!state) {
    std::cout << "error: no keymap for the US layout" << std::endl;
    return 1;
  }
  // The first roundtrip creates the devices; the second lets the seat tell its clients.
  wl_display_roundtrip(display);
  wl_display_roundtrip(display);
  std::cout << "ready" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "move") {
      std::uint32_t x = 0, y = 0;
      if (!(words >> x >> y) || x >= width || y >= height) {
        std::cout << "error: move needs X and Y inside " << width << " x " << height << std::endl;
        continue;
      }
      zwlr_virtual_pointer_v1_motion_absolute(pointer, now_ms(), x, y, width, height);
      zwlr_virtual_pointer_v1_frame(pointer);
    } else if (command == "press" || command == "release" || command == "click") {
      std::uint32_t button = kLeftButton;
      words >> button;
      if (command != "release") {
        zwlr_virtual_pointer_v1_button(pointer, now_ms(), button, WL_POINTER_BUTTON_STATE_PRESSED);
        zwlr_virtual_pointer_v1_frame(pointer);
      }
      if (command != "press") {
        zwlr_virtual_pointer_v1_button(pointer, now_ms(), button, WL_POINTER_BUTTON_STATE_RELEASED);
        zwlr_virtual_pointer_v1_frame(pointer);
      }
    } else if (command == "key") {
      std::vector<std::uint32_t> held;
      for (std::string word; words >> word;) {
        const bool hold = word.starts_with("+");
        // The protocol's keys are evdev codes, as wl_keyboard's are.
        const auto code = static_cast<std::uint32_t>(std::atoi(word.c_str() + (hold ? 1 : 0)));
        send_key(keyboard, state, code, true);
        if (hold) {
          held.push_back(code);
        } else {
          send_key(keyboard, state, code, false);
        }
      }
      for (auto code = held.rbegin(); code != held.rend(); ++code) send_key(keyboard, state, *code, false);
    } else {
      std::cout << "error: unknown command " << command << std::endl;
      continue;
    }
    if (wl_display_roundtrip(display) < 0) {
      std::cout << "error: the compositor went away" << std::endl;
      return 1;
    }
    std::cout << "ok" << std::endl;
  }
  zwp_virtual_keyboard_v1_destroy(keyboard);
  xkb_state_unref(state);
  xkb_keymap_unref(keymap);
  zwlr_virtual_pointer_v1_destroy(pointer);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return 0;
}

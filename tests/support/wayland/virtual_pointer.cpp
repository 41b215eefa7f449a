// `wl-virtual-pointer [WIDTH HEIGHT]`: a pointer device of the tests' own on a wlroots compositor
// (sway), through its virtual pointer protocol. A headless compositor has no input devices, so its
// seat offers no pointer and its clients take no clicks until one exists. It prints "ready" once
// the device is on the seat, then reads commands from standard input, one a line, and answers
// each with "ok" once the compositor has handled it (or "error: …"):
//   move X Y        the pointer to (X, Y) of the WIDTH x HEIGHT layout (1280 x 800 by default)
//   press [BUTTON]  a button down (the evdev code; 272, the left button, by default)
//   release [BUTTON]
//   click [BUTTON]  press and release
// It ends at the end of its input, taking the device away.

#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

constexpr std::uint32_t kLeftButton = 272;  // BTN_LEFT

struct Globals {
  wl_seat* seat = nullptr;
  zwlr_virtual_pointer_manager_v1* manager = nullptr;
};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  auto* globals = static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !globals->seat) {
    globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    globals->manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
  }
}

void global_remove(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener kRegistry{global, global_remove};

std::uint32_t now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint32_t>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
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
  if (!globals.manager) {
    std::cout << "error: the compositor offers no zwlr_virtual_pointer_manager_v1" << std::endl;
    return 1;
  }
  zwlr_virtual_pointer_v1* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals.manager, globals.seat);
  // The first roundtrip creates the device; the second lets the seat tell its clients.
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
  zwlr_virtual_pointer_v1_destroy(pointer);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return 0;
}

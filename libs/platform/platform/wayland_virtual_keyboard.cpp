#include "platform/wayland_virtual_keyboard.hpp"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/fd.hpp"
#include "base/file.hpp"
#include "base/unicode_text.hpp"
#include "platform/desktop_session.hpp"
#include "platform/wayland_toplevels.hpp"
#include "virtual-keyboard-unstable-v1-client.h"

namespace platform::wayland_virtual_keyboard {
namespace {

// The evdev codes of the chord's keys on the US keymap.
constexpr std::uint32_t kControl = 29;
constexpr std::uint32_t kShift = 42;
constexpr std::uint32_t kV = 47;
// xkb numbers keys 8 above evdev; a typing keymap's keys start at xkb's 9 (evdev 1).
constexpr std::uint32_t kXkbOffset = 8;
constexpr std::uint32_t kFirstTypingKey = 9;
// Characters per typing keymap: a chunk's distinct characters each get a key of their own.
constexpr std::size_t kChunk = 48;

base::Report refused(std::string why) {
  return std::move(base::Report("could not make a Wayland keyboard").caused_by(std::move(why)));
}

base::Report lost() { return base::Report("the Wayland keyboard's compositor went away"); }

std::uint32_t now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint32_t>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

struct XkbDeleter {
  void operator()(xkb_context* c) const { xkb_context_unref(c); }
  void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
  void operator()(xkb_state* s) const { xkb_state_unref(s); }
};

}  // namespace

struct Keyboard::Connection {
  std::mutex mutex;  // one caller at a time: the keys of two would mix
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  zwp_virtual_keyboard_manager_v1* manager = nullptr;
  zwp_virtual_keyboard_v1* keyboard = nullptr;
  // The process's foreign-toplevel list, which names the focused application; none where the
  // compositor offers none.
  std::shared_ptr<wayland_toplevels::Toplevels> toplevels;
  std::unique_ptr<xkb_context, XkbDeleter> context;
  std::unique_ptr<xkb_keymap, XkbDeleter> chord_keymap;
  std::unique_ptr<xkb_state, XkbDeleter> state;
  bool chord_keymap_given = false;

  ~Connection() {
    if (keyboard) zwp_virtual_keyboard_v1_destroy(keyboard);
    if (manager) zwp_virtual_keyboard_manager_v1_destroy(manager);
    if (seat) wl_seat_destroy(seat);
    if (registry) wl_registry_destroy(registry);
    if (display) {
      wl_display_roundtrip(display);
      wl_display_disconnect(display);
    }
  }

  bool roundtrip() { return wl_display_roundtrip(display) >= 0; }

  // Hands the compositor a keymap as it takes a keyboard's: a file of its text and the final NUL.
  bool give_keymap(xkb_keymap* keymap) {
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!text) return false;
    const std::string_view bytes(text, std::strlen(text) + 1);
    base::Fd fd(memfd_create("tavrin-keymap", MFD_CLOEXEC));
    const bool written = fd && base::file::write_all(fd.get(), bytes).has_value();
    std::free(text);
    if (!written) return false;
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd.get(),
                                   static_cast<std::uint32_t>(bytes.size()));
    return true;
  }

  // A key down or up, and the modifiers it changes with it: the compositor takes a virtual
  // keyboard's modifiers from the client, not from its keys.
  void send_key(std::uint32_t code, bool down) {
    zwp_virtual_keyboard_v1_key(keyboard, now_ms(), code, down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    if (xkb_state_update_key(state.get(), code + kXkbOffset, down ? XKB_KEY_DOWN : XKB_KEY_UP) != 0) {
      zwp_virtual_keyboard_v1_modifiers(keyboard, xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED),
                                        xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_LATCHED),
                                        xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_LOCKED),
                                        xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE));
    }
  }

  // Puts the chord's keymap back on the keyboard after typing.
  bool use_chord_keymap() {
    if (chord_keymap_given) return true;
    if (!give_keymap(chord_keymap.get())) return false;
    state.reset(xkb_state_new(chord_keymap.get()));
    chord_keymap_given = state != nullptr;
    return chord_keymap_given;
  }
};

namespace {

void registry_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* c = static_cast<Keyboard::Connection*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !c->seat) {
    c->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0 && !c->manager) {
    c->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  }
}

void registry_global_remove(void*, wl_registry*, uint32_t) {}

constexpr wl_registry_listener kRegistryListener{registry_global, registry_global_remove};

xkb_keysym_t keysym_of(char32_t c) {
  if (c == U'\n' || c == U'\r') return XKB_KEY_Return;
  if (c == U'\t') return XKB_KEY_Tab;
  return xkb_utf32_to_keysym(static_cast<std::uint32_t>(c));
}

}  // namespace

Keyboard::Keyboard(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
Keyboard::~Keyboard() = default;

base::Result<std::shared_ptr<Keyboard>> Keyboard::open() {
  const auto session = desktop_session::current();
  if (session.kind != desktop_session::Kind::wayland || session.wayland.empty()) {
    return std::unexpected(refused("this is not a Wayland session"));
  }
  auto c = std::make_unique<Connection>();
  c->display = wl_display_connect(session.wayland.c_str());
  if (!c->display) return std::unexpected(refused("no compositor answered at " + session.wayland));
  c->registry = wl_display_get_registry(c->display);
  wl_registry_add_listener(c->registry, &kRegistryListener, c.get());
  if (!c->roundtrip()) return std::unexpected(refused("the compositor hung up"));
  if (!c->manager) return std::unexpected(refused("the compositor offers no zwp_virtual_keyboard_manager_v1"));
  if (!c->seat) return std::unexpected(refused("the compositor offers no seat"));
  c->context.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
  const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
  if (c->context) c->chord_keymap.reset(xkb_keymap_new_from_names(c->context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!c->chord_keymap) return std::unexpected(refused("no keymap for the US layout"));
  c->toplevels = wayland_toplevels::Toplevels::shared();
  c->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(c->manager, c->seat);
  if (!c->use_chord_keymap()) return std::unexpected(refused("the keymap could not be handed over"));
  // The first roundtrip makes the keyboard, the second lets the seat tell its clients.
  if (!c->roundtrip() || !c->roundtrip()) return std::unexpected(refused("the compositor refused the keyboard"));
  return std::shared_ptr<Keyboard>(new Keyboard(std::move(c)));
}

base::Result<void> Keyboard::press(Chord chord) {
  Connection& c = *connection_;
  std::lock_guard lock(c.mutex);
  if (!c.use_chord_keymap()) return std::unexpected(refused("the keymap could not be handed over"));
  c.send_key(kControl, true);
  if (chord == Chord::terminal_paste) c.send_key(kShift, true);
  c.send_key(kV, true);
  c.send_key(kV, false);
  if (chord == Chord::terminal_paste) c.send_key(kShift, false);
  c.send_key(kControl, false);
  if (!c.roundtrip()) return std::unexpected(lost());
  return {};
}

std::string Keyboard::keymap_for(std::u32string_view chars) {
  std::string codes;
  std::string symbols;
  std::uint32_t code = kFirstTypingKey;
  for (const char32_t c : chars) {
    // Each character keeps its key, so one without a keysym gets a key that types nothing.
    char name[64] = "NoSymbol";
    if (xkb_keysym_get_name(keysym_of(c), name, sizeof name) <= 0) std::strcpy(name, "NoSymbol");
    codes += "  <K" + std::to_string(code) + "> = " + std::to_string(code) + ";\n";
    symbols += "  key <K" + std::to_string(code) + "> { [ " + name + " ] };\n";
    ++code;
  }
  return "xkb_keymap {\nxkb_keycodes \"tavrin\" {\n  minimum = 8;\n  maximum = 255;\n" + codes +
         "};\nxkb_types \"tavrin\" { include \"complete\" };\n"
         "xkb_compatibility \"tavrin\" { include \"complete\" };\n"
         "xkb_symbols \"tavrin\" {\n" +
         symbols + "};\n};\n";
}

base::Result<void> Keyboard::type_text(std::string_view text) {
  std::u32string chars;
  for (const auto& ch : base::unicode::chars(text)) chars.push_back(ch.valid ? ch.c : U'\uFFFD');
  Connection& c = *connection_;
  std::lock_guard lock(c.mutex);
  std::size_t at = 0;
  while (at < chars.size()) {
    // The chunk runs until it would hold more distinct characters than a keymap gets.
    std::u32string keys;
    std::vector<std::uint32_t> codes;
    for (; at < chars.size(); ++at) {
      std::size_t index = keys.find(chars[at]);
      if (index == std::u32string::npos) {
        if (keys.size() == kChunk) break;
        index = keys.size();
        keys.push_back(chars[at]);
      }
      codes.push_back(kFirstTypingKey + static_cast<std::uint32_t>(index) - kXkbOffset);
    }
    std::unique_ptr<xkb_keymap, XkbDeleter> keymap(xkb_keymap_new_from_string(
        c.context.get(), keymap_for(keys).c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) return std::unexpected(base::Report("could not make a keymap for the text to type"));
    if (!c.give_keymap(keymap.get())) return std::unexpected(refused("the keymap could not be handed over"));
    c.chord_keymap_given = false;
    c.state.reset(xkb_state_new(keymap.get()));
    for (const std::uint32_t code : codes) {
      c.send_key(code, true);
      c.send_key(code, false);
    }
    if (!c.roundtrip()) return std::unexpected(lost());
  }
  if (!c.use_chord_keymap() || !c.roundtrip()) return std::unexpected(lost());
  return {};
}

std::optional<std::string> Keyboard::focused_app_id() {
  Connection& c = *connection_;
  std::lock_guard lock(c.mutex);
  if (!c.toplevels) return std::nullopt;
  auto window = c.toplevels->active();
  if (!window) return std::nullopt;
  return std::move(window->app_id);
}

}  // namespace platform::wayland_virtual_keyboard

#include "platform/x11_keyboard.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <string_view>
#include <thread>
#include <vector>

#include "platform/x11_connection.hpp"

namespace platform::x11 {
namespace {

std::optional<std::string> text_of(KeySym keysym) {
  if (keysym == NoSymbol) return std::nullopt;
  char buffer[16] = {};
  const int n = xkb_keysym_to_utf8(static_cast<xkb_keysym_t>(keysym), buffer, sizeof buffer);
  if (n <= 1) return std::nullopt;  // dead keys and function keys type nothing
  return std::string(buffer, static_cast<std::size_t>(n - 1));
}

struct Keymap {
  XkbDescPtr xkb = nullptr;
  ~Keymap() {
    if (xkb) XkbFreeKeyboard(xkb, 0, True);
  }
};

LayoutTable group_table(::Display* display, const Keymap& map, const KeyNames& names, int group) {
  LayoutTable table;
  if (map.xkb->names && group < XkbNumKbdGroups && map.xkb->names->groups[group] != None) {
    if (char* name = XGetAtomName(display, map.xkb->names->groups[group])) {
      table.id = name;
      XFree(name);
    }
  }
  for (std::uint16_t code = 0; code < 128; ++code) {
    auto kc = names.keycode_of(code);
    if (!kc) continue;
    for (auto [mods, slot] : {std::pair{0u, &table.plain}, std::pair{unsigned(ControlMask), &table.control}}) {
      unsigned consumed = 0;
      KeySym keysym = NoSymbol;
      if (XkbTranslateKeyCode(map.xkb, *kc, XkbBuildCoreState(mods, group), &consumed, &keysym)) {
        (*slot)[code] = text_of(keysym);
      }
    }
  }
  return table;
}

bool has_letters(const LayoutTable& table) {
  for (char c = 'a'; c <= 'z'; ++c) {
    bool found = false;
    for (const auto& out : table.plain) found = found || (out && *out == std::string(1, c));
    if (!found) return false;
  }
  return true;
}

std::optional<LayoutTable> us_layout() {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!context) return std::nullopt;
  const xkb_rule_names rules{nullptr, "pc105", "us", nullptr, nullptr};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &rules, XKB_KEYMAP_COMPILE_NO_FLAGS);
  std::optional<LayoutTable> table;
  if (keymap) {
    table.emplace();
    table->id = "English (US)";
    for (std::uint16_t code = 0; code < 128; ++code) {
      auto name = xkb_name_of(code);
      if (!name) continue;
      const xkb_keycode_t kc = xkb_keymap_key_by_name(keymap, std::string(*name).c_str());
      if (kc == XKB_KEYCODE_INVALID) continue;
      const xkb_keysym_t* syms = nullptr;
      if (xkb_keymap_key_get_syms_by_level(keymap, kc, 0, 0, &syms) >= 1) {
        table->plain[code] = text_of(syms[0]);
        table->control[code] = table->plain[code];
      }
    }
    xkb_keymap_unref(keymap);
  }
  xkb_context_unref(context);
  return table;
}

bool load(::Display* display, Keymap& map, int& group) {
  map.xkb = XkbGetMap(display, XkbAllClientInfoMask, XkbUseCoreKbd);
  if (!map.xkb) return false;
  XkbGetNames(display, XkbGroupNamesMask, map.xkb);
  XkbStateRec state{};
  XkbGetState(display, XkbUseCoreKbd, &state);
  group = state.group;
  return true;
}

struct Step {
  std::uint8_t keycode;
  bool down;
  // Map this symbol onto the spare key first. It stays mapped: the receiver looks the symbol up
  // when it handles the event, which may be after this process went on.
  std::optional<KeySym> remap;
};

// The key and level that type `c` in `group`, as presses; the spare key when none does.
bool steps_for_char(::Display* display, const KeyNames& names, int group, char32_t c,
                    std::vector<Step>& steps) {
  const KeySym keysym = xkb_utf32_to_keysym(c);
  if (keysym == NoSymbol) return false;
  auto shift = names.keycode_of(56);
  for (int kc = 8; kc < 256; ++kc) {
    for (int level : {0, 1}) {
      if (XkbKeycodeToKeysym(display, static_cast<KeyCode>(kc), group, level) != keysym) continue;
      if (level == 1 && !shift) continue;
      const auto code = static_cast<std::uint8_t>(kc);
      if (level == 1) steps.push_back({*shift, true, {}});
      steps.push_back({code, true, {}});
      steps.push_back({code, false, {}});
      if (level == 1) steps.push_back({*shift, false, {}});
      return true;
    }
  }
  auto spare = names.spare(1);
  if (!spare) return false;
  steps.push_back({*spare, true, keysym});
  steps.push_back({*spare, false, {}});
  return true;
}

}  // namespace

base::Result<LayoutTable> current_layout() {
  auto display = open_display();
  if (!display) {
    return std::unexpected(base::Report("no keyboard layout input source is available")
                               .caused_by(display.error().message()));
  }
  Keymap map;
  int group = 0;
  if (!load(display->get(), map, group)) {
    return std::unexpected(base::Report("no keyboard layout input source is available"));
  }
  return group_table(display->get(), map, KeyNames(display->get()), group);
}

namespace {

// The layouts field of the server's keyboard rules (one per group, separated by commas), and the
// current group; none without a display or when the server does not say.
std::optional<std::pair<std::string, int>> rules_layouts() {
  auto display = open_display();
  if (!display) return std::nullopt;
  ::Display* d = display->get();
  const Atom rules = XInternAtom(d, "_XKB_RULES_NAMES", True);
  if (rules == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d), rules, 0, 1024, False, XA_STRING, &type, &format, &count, &after,
                         &data) != Success ||
      data == nullptr) {
    return std::nullopt;
  }
  const std::string bytes(reinterpret_cast<const char*>(data), count);
  XFree(data);
  if (format != 8) return std::nullopt;
  // Rules, model, layouts, variants and options, each ended by a zero byte.
  std::string_view rest(bytes);
  for (int field = 0; field < 2; ++field) {
    const auto end = rest.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end + 1);
  }
  XkbStateRec state{};
  XkbGetState(d, XkbUseCoreKbd, &state);
  return std::pair(std::string(rest.substr(0, rest.find('\0'))), static_cast<int>(state.group));
}

}  // namespace

std::optional<std::string> current_layout_name() {
  const auto read = rules_layouts();
  if (!read) return std::nullopt;
  std::string_view layouts = read->first;
  for (int group = 0; group < read->second; ++group) {
    const auto comma = layouts.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    layouts.remove_prefix(comma + 1);
  }
  const auto name = layouts.substr(0, layouts.find(','));
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

std::vector<std::string> layout_names() {
  std::vector<std::string> out;
  const auto read = rules_layouts();
  if (!read) return out;
  std::string_view layouts = read->first;
  while (!layouts.empty()) {
    const auto comma = layouts.find(',');
    if (auto name = layouts.substr(0, comma); !name.empty()) out.emplace_back(name);
    if (comma == std::string_view::npos) break;
    layouts.remove_prefix(comma + 1);
  }
  return out;
}

std::optional<LayoutTable> ascii_capable_layout() {
  if (auto display = open_display()) {
    Keymap map;
    int group = 0;
    if (load(display->get(), map, group)) {
      const KeyNames names(display->get());
      // Groups past the keymap's last wrap around to its first; looking at all four is harmless.
      for (int g = 0; g < XkbNumKbdGroups; ++g) {
        auto table = group_table(display->get(), map, names, g);
        if (has_letters(table)) return table;
      }
    }
  }
  return us_layout();
}

base::Result<void> post_keys(std::span<const SyntheticKey> keys, std::chrono::milliseconds pause) {
  const base::Report failed("could not create keyboard event");
  auto display = open_display();
  if (!display) return std::unexpected(base::Report(failed).caused_by(display.error().message()));
  ::Display* d = display->get();
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
    return std::unexpected(base::Report(failed).caused_by("the X server has no XTEST extension"));
  }
  const KeyNames names(d);
  XkbStateRec state{};
  XkbGetState(d, XkbUseCoreKbd, &state);
  // Every key is resolved before the first is posted, so a failure never leaves half a chord.
  std::vector<std::vector<Step>> plan;
  for (const SyntheticKey& key : keys) {
    std::vector<Step> steps;
    if (!key.text.empty()) {
      if (key.down) {
        for (char32_t c : key.text) {
          if (!steps_for_char(d, names, state.group, c, steps)) return std::unexpected(failed);
        }
      }
    } else {
      auto kc = key.virtual_key == 68 ? names.spare(0) : names.keycode_of(key.virtual_key);
      if (!kc) return std::unexpected(failed);
      steps.push_back({*kc, key.down, {}});
    }
    plan.push_back(std::move(steps));
  }
  bool first = true;
  for (const auto& steps : plan) {
    if (!first && pause.count() > 0) std::this_thread::sleep_for(pause);
    first = false;
    for (const Step& step : steps) {
      if (step.remap) {
        KeySym sym = *step.remap;
        XChangeKeyboardMapping(d, step.keycode, 1, &sym, 1);
        XSync(d, False);
      }
      note_synthetic(step.keycode, step.down);
      XTestFakeKeyEvent(d, step.keycode, step.down ? True : False, CurrentTime);
      XFlush(d);
    }
  }
  XSync(d, False);
  return {};
}

}  // namespace platform::x11

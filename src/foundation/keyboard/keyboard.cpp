#include "keyboard/keyboard.hpp"

#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "base/unicode_text.hpp"

namespace tavrin::keyboard {
namespace {

constexpr std::uint16_t kLastCode = 127;
constexpr std::size_t kChunkUnits = 20;
constexpr std::chrono::milliseconds kChordPause{15};

// The build mutex is always taken before the cache lock.
std::mutex g_build;
std::shared_mutex g_cache_lock;
std::shared_ptr<const KeyLayout> g_cache;  // guarded by g_cache_lock

std::mutex g_keyboard_lock;
std::shared_ptr<KeyboardSystem> g_keyboard;  // guarded by g_keyboard_lock; null: the platform's

std::shared_ptr<KeyboardSystem> keyboard() {
  {
    std::lock_guard lock(g_keyboard_lock);
    if (g_keyboard) return g_keyboard;
  }
  return platform_keyboard();
}

std::shared_ptr<const KeyLayout> cached() {
  std::shared_lock lock(g_cache_lock);
  return g_cache;
}

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

using base::unicode::ascii_lower;

base::Result<KeyLayout> load_layout() {
  auto system = keyboard();
  auto source = BASE_TRY(system->current_layout());
  KeyLayout layout;
  layout.plain = layout_map(*source, 0);
  layout.command = layout_map(*source, COMMAND_LAYER_STATE);
  bool complete = true;
  for (char32_t c = U'a'; c <= U'z'; ++c) complete = complete && layout.plain.contains(c);
  if (!complete) {
    // Layouts without Latin letters still need the letters of the default shortcuts.
    if (auto ascii = system->ascii_capable_layout()) {
      for (const auto& [c, code] : layout_map(*ascii, 0)) {
        if (is_ascii_letter(c)) layout.plain.emplace(c, code);
      }
    }
  }
  return layout;
}

bool store_layout(KeyLayout layout) {
  std::unique_lock lock(g_cache_lock);
  if (g_cache && *g_cache == layout) return false;
  g_cache = std::make_shared<const KeyLayout>(std::move(layout));
  return true;
}

base::Result<KeyForChar> no_key(char32_t c) {
  return std::unexpected(base::Report("current keyboard layout has no key for " + base::unicode::debug_quoted(c)));
}

base::Result<KeyForChar> from_layout(const KeyLayout& layout, char32_t c, bool command_layer) {
  if (auto code = layout.key_for(c, command_layer)) return KeyForChar{*code, false};
  return no_key(c);
}

base::Result<KeyForChar> resolve_directly(char32_t c, bool command_layer) {
  auto system = keyboard();
  auto source = BASE_TRY(system->current_layout());
  std::string text;
  base::unicode::append_utf8(text, c);
  std::optional<std::uint16_t> found;
  if (command_layer) found = scan_for_key(*source, text, COMMAND_LAYER_STATE);
  if (!found) found = scan_for_key(*source, text, 0);
  if (!found && is_ascii_letter(c)) {
    if (auto ascii = system->ascii_capable_layout()) {
      auto map = layout_map(*ascii, 0);
      if (auto it = map.find(ascii_lower(c)); it != map.end()) found = it->second;
    }
  }
  if (found) return KeyForChar{*found, false};
  return no_key(c);
}

void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

}  // namespace

std::optional<std::uint16_t> KeyLayout::key_for(char32_t c, bool command_layer) const {
  c = ascii_lower(c);
  if (command_layer && !command.empty()) {
    if (auto it = command.find(c); it != command.end()) return it->second;
  }
  if (auto it = plain.find(c); it != plain.end()) return it->second;
  return std::nullopt;
}

std::unordered_map<char32_t, std::uint16_t> layout_map(const LayoutSource& source,
                                                       std::uint32_t state) {
  std::unordered_map<char32_t, std::uint16_t> map;
  for (std::uint16_t code = 0; code <= kLastCode; ++code) {
    auto output = source.translate(code, state);
    if (!output || output->empty()) continue;
    auto first = base::unicode::decode_first(*output);
    if (!first.valid) continue;
    map.emplace(ascii_lower(first.c), code);
  }
  return map;
}

std::optional<std::uint16_t> scan_for_key(const LayoutSource& source, std::string_view text,
                                          std::uint32_t state) {
  const std::string wanted = ascii_lower(text);
  for (std::uint16_t code = 0; code <= kLastCode; ++code) {
    auto output = source.translate(code, state);
    if (output && ascii_lower(*output) == wanted) return code;
  }
  return std::nullopt;
}

base::Result<void> ensure_layout() {
  if (cached()) return {};
  std::lock_guard build(g_build);
  if (cached()) return {};
  store_layout(BASE_TRY(load_layout()));
  return {};
}

base::Result<bool> refresh_layout() {
  std::lock_guard build(g_build);
  return store_layout(BASE_TRY(load_layout()));
}

std::shared_ptr<const KeyLayout> cached_layout() { return cached(); }

base::Result<KeyForChar> key_code_for_char(char32_t c, bool command_layer) {
  if (auto layout = cached()) return from_layout(*layout, c, command_layer);
  std::lock_guard build(g_build);
  if (auto layout = cached()) return from_layout(*layout, c, command_layer);
  return resolve_directly(c, command_layer);
}

std::optional<char32_t> char_for_key_code(std::uint16_t code) {
  auto layout = cached();
  if (!layout) return std::nullopt;
  for (const auto* map : {&layout->command, &layout->plain}) {
    for (const auto& [c, key] : *map) {
      if (key == code) return c;
    }
  }
  return std::nullopt;
}

KeyEvent key_event(std::uint16_t code, bool down, std::uint64_t flags) {
  KeyEvent event;
  event.code = code;
  event.down = down;
  event.flags = flags;
  if (code >= 54 && code <= 63) {
    event.type = KeyEvent::Type::flags_changed;
  } else {
    event.type = down ? KeyEvent::Type::key_down : KeyEvent::Type::key_up;
  }
  return event;
}

std::vector<KeyEvent> chord_events(const Chord& chord) {
  std::vector<KeyEvent> events;
  std::uint64_t flags = 0;
  for (const Modifier& m : chord.modifiers) {
    flags |= m.mask;
    events.push_back(key_event(m.code, true, flags));
  }
  for (std::uint8_t i = 0; i < chord.press_count; ++i) {
    events.push_back(key_event(chord.key, true, chord.flags));
    events.push_back(key_event(chord.key, false, chord.flags));
  }
  flags = chord.flags;
  for (auto m = chord.modifiers.rbegin(); m != chord.modifiers.rend(); ++m) {
    flags &= ~m->mask;
    events.push_back(key_event(m->code, false, flags));
  }
  return events;
}

std::vector<TypedSegment> typed_segments(std::string_view text) {
  std::vector<TypedSegment> segments;
  std::u16string chunk;
  auto close = [&] {
    if (!chunk.empty()) segments.emplace_back(std::move(chunk));
    chunk.clear();
  };
  while (!text.empty()) {
    auto d = base::unicode::decode_first(text);
    text.remove_prefix(d.length);
    const char32_t c = d.valid ? d.c : U'\uFFFD';
    if (c == U'\n' || c == U'\r') {
      close();
      segments.emplace_back(LineBreak{});
      if (c == U'\r' && !text.empty() && text.front() == '\n') text.remove_prefix(1);
      continue;
    }
    std::u16string units;
    append_utf16(units, c);
    if (chunk.size() + units.size() > kChunkUnits) close();
    chunk += units;
  }
  close();
  return segments;
}

std::vector<KeyEvent> neutral_key_events(std::span<const Press> presses, std::uint64_t flags) {
  std::vector<KeyEvent> events;
  for (const Press& press : presses) events.push_back(key_event(NEUTRAL_KEY, press.down, flags));
  return events;
}

base::Result<void> post_command_key(char32_t c) {
  auto key = BASE_TRY(key_code_for_char(c, true));
  // Control is the paste chord's modifier on Linux, where Command+V pastes nothing.
  const Chord chord{{{CONTROL_MASK, CONTROL_KEY}}, key.code, CONTROL_MASK, 1};
  auto events = chord_events(chord);
  return keyboard()->post(events, kChordPause);
}

base::Result<void> paste_keystroke() { return post_command_key(U'v'); }

base::Result<void> terminal_paste_keystroke() {
  auto key = BASE_TRY(key_code_for_char(U'v', true));
  const Chord chord{{{CONTROL_MASK, CONTROL_KEY}, {SHIFT_MASK, SHIFT_KEY}}, key.code, CONTROL_MASK | SHIFT_MASK, 1};
  return keyboard()->post(chord_events(chord), kChordPause);
}

base::Result<void> type_text(std::string_view text) {
  std::vector<KeyEvent> events;
  const Chord line_break{{{SHIFT_MASK, SHIFT_KEY}}, RETURN_KEY, SHIFT_MASK, 1};
  for (auto& segment : typed_segments(text)) {
    if (std::holds_alternative<LineBreak>(segment)) {
      auto chord = chord_events(line_break);
      events.insert(events.end(), chord.begin(), chord.end());
      continue;
    }
    for (bool down : {true, false}) {
      KeyEvent event = key_event(0, down, 0);
      event.text = std::get<std::u16string>(segment);
      events.push_back(std::move(event));
    }
  }
  if (events.empty()) return {};
  return keyboard()->post(events, std::chrono::milliseconds(0));
}

void install_keyboard_for_tests(std::shared_ptr<KeyboardSystem> replacement) {
  std::lock_guard build(g_build);
  {
    std::lock_guard lock(g_keyboard_lock);
    g_keyboard = std::move(replacement);
  }
  std::unique_lock lock(g_cache_lock);
  g_cache.reset();
}

}  // namespace tavrin::keyboard

#include "suppression/hotkey.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "app_settings/apply.hpp"
#include "base/log.hpp"

namespace tavrin::suppression::hotkey {
namespace {

constexpr const char* kTarget = "tavrin::suppression::hotkey";
constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kTapWindow = 300 * kMs;
constexpr std::uint64_t kBothSidesWindow = 80 * kMs;
constexpr std::uint64_t kRepeatSilence = 5'000 * kMs;
constexpr std::uint16_t kEscape = 53;
constexpr std::uint16_t kGlobe = 179;
constexpr std::size_t kEvidence = 8;

struct Modifier {
  std::uint8_t ChordMatcher::*side;
  std::uint64_t left, right, flag;
};
constexpr Modifier kModifiers[] = {
    {&ChordMatcher::control, flag::left_control, flag::right_control, flag::control},
    {&ChordMatcher::option, flag::left_option, flag::right_option, flag::option},
    {&ChordMatcher::shift, flag::left_shift, flag::right_shift, flag::shift},
    {&ChordMatcher::command, flag::left_command, flag::right_command, flag::command},
};
constexpr std::uint64_t kDeviceBits[] = {flag::left_control, flag::right_control, flag::left_shift,
                                         flag::right_shift,  flag::left_command,  flag::right_command,
                                         flag::left_option,  flag::right_option};

std::uint8_t side_in(std::uint64_t flags, const Modifier& m) {
  const bool l = flags & m.left, r = flags & m.right;
  if (l && r) return side::both;
  if (l) return side::left;
  if (r) return side::right;
  if (flags & m.flag) return side::either;  // held, side unknown
  return side::none;
}

// Keys on which the system reports fn although it is no part of the chord.
bool fn_implied(std::uint16_t key) {
  return key == 64 || key == 79 || key == 80 || key == 90 || (key >= 96 && key <= 101) ||
         key == 103 || (key >= 105 && key <= 107) || key == 109 || key == 111 ||
         (key >= 113 && key <= 126);
}

// The side-less flags of the modifiers the chord names, with fn when it uses fn.
std::uint64_t named_flags(const ChordMatcher& m) {
  std::uint64_t named = m.fn ? flag::fn : 0;
  for (const Modifier& mod : kModifiers) {
    if (m.*mod.side != side::none) named |= mod.flag;
  }
  return named;
}

bool names_anything(const ChordMatcher& m) { return named_flags(m) != 0; }

bool recording(DetectorState s) {
  return s == DetectorState::Held || s == DetectorState::HeldAfterQuickRepress || s == DetectorState::Latched ||
         s == DetectorState::Requested;
}

// Latched by the chord or started by a request: the next press of the chord stops it.
bool latched(DetectorState s) { return s == DetectorState::Latched || s == DetectorState::Requested; }

bool double_tap_state(DetectorState s) {
  return s == DetectorState::FirstTapDown || s == DetectorState::FirstTapUp || s == DetectorState::SecondTapDown;
}

bool under(std::uint64_t t, std::optional<std::uint64_t> since, std::uint64_t window) {
  return since && t >= *since && t - *since < window;
}

std::string hex(std::uint64_t v) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(v));
  return buffer;
}

std::string codes(const std::vector<std::uint16_t>& list) {
  std::string out;
  for (auto c : list) out += (out.empty() ? "" : ",") + std::to_string(c);
  return out;
}

void clear_modifier_state(ShortcutDetector& d, std::uint64_t now) {
  d.modifier_down_times.clear();
  d.fn_time = d.last_flags_time = d.neutral_time = now;
  d.fn_state = FnState::unknown;
  d.neutral_seen = false;
  d.last_flags = 0;
  d.mods_since_neutral = 0;
}

bool modifier_chord_pressed(const ShortcutDetector& d, std::uint64_t flags, std::uint64_t previous) {
  const ChordMatcher& m = d.chord;
  if (!modifiers_match_exactly(m, flags) || !names_anything(m) || modifiers_held(m, previous)) return false;
  for (const Modifier& mod : kModifiers) {
    if (m.*mod.side != side::both) continue;
    auto l = d.modifier_down_times.find(mod.left);
    auto r = d.modifier_down_times.find(mod.right);
    if (l == d.modifier_down_times.end() || r == d.modifier_down_times.end()) return false;
    const std::uint64_t apart = l->second > r->second ? l->second - r->second : r->second - l->second;
    if (apart > kBothSidesWindow) return false;
  }
  return true;
}

// Whether the chord is still held after this event.
bool chord_held(const ShortcutDetector& d, std::uint64_t flags) {
  if (!modifiers_held(d.chord, flags)) return false;
  return d.chord.kind != 1 || d.held_keys.contains(d.chord.key);
}

void ignored(const char* reason) { BASE_INFO(kTarget, "shortcut press ignored", {"reason", reason}); }

// The guards of a chord press; false when it is ignored.
bool press_passes_guards(ShortcutDetector& d, std::uint64_t t) {
  std::vector<std::uint16_t> others;
  for (auto code : d.held_keys) {
    if (d.chord.kind != 1 || code != d.chord.key) others.push_back(code);
  }
  if (d.state == DetectorState::BlockedUntilNeutral && others.empty()) {
    ignored("waiting for a neutral keyboard");
    return false;
  }
  const bool check = d.state == DetectorState::BlockedUntilNeutral ||
                     ((d.state == DetectorState::Idle || latched(d.state)) &&
                      !others.empty() && d.chord.kind == 0);
  if (!check) return true;
  for (auto code : others) {
    auto down = d.key_down_times.find(code);
    if (!d.neutral_seen || down == d.key_down_times.end() || down->second >= d.neutral_time) {
      ignored("no neutral keyboard since the tracked keys went down");
      return false;
    }
  }
  const std::uint64_t named = named_flags(d.chord);
  if ((d.mods_since_neutral & flag::any_modifier) & ~named) {
    ignored("another modifier went down since the keyboard was neutral");
    return false;
  }
  std::vector<std::uint16_t> silent;
  for (auto code : others) {
    if (!d.keys->is_physically_down(code)) continue;
    if (t - d.key_down_times[code] < kRepeatSilence) {
      ignored("a tracked key is physically down");
      return false;
    }
    silent.push_back(code);
  }
  if (!silent.empty()) {
    BASE_INFO(kTarget, "tracked keys sent no key repeat; released", {"keys", codes(silent)});
  }
  std::uint64_t physical = d.keys->flags_now() & flag::any_modifier;
  if (d.fn_state == FnState::unknown) physical &= ~flag::fn;
  if (physical & ~named) {
    ignored("another modifier is physically down");
    return false;
  }
  BASE_INFO(kTarget, "resynchronized stale input tracking on a shortcut press");
  const bool key_held = d.chord.kind == 1 && d.held_keys.contains(d.chord.key);
  const std::uint64_t key_time = key_held ? d.key_down_times[d.chord.key] : 0;
  d.held_keys.clear();
  d.key_down_times.clear();
  if (key_held) {
    d.held_keys.insert(d.chord.key);
    d.key_down_times[d.chord.key] = key_time;
  }
  if (!latched(d.state)) d.state = DetectorState::Idle;
  d.recovery_cutoff = t - 1;
  d.keys_since_resync.clear();
  if (key_held) d.keys_since_resync.insert(d.chord.key);
  return true;
}

DetectorAction discard(const ShortcutDetector& d, const TapEvent& e, std::uint64_t t) {
  DetectorAction action = DetectorAction::DiscardExtraModifier;
  const char* reason = "extra-modifier";
  if (e.kind == TapKind::mouse) {
    action = DetectorAction::DiscardMouse;
    reason = "mouse";
  } else if (e.kind == TapKind::hid_key) {
    action = DetectorAction::DiscardHidKey;
    reason = "hid-key";
  } else if (e.kind == TapKind::key) {
    action = DetectorAction::DiscardKey;
    reason = "key";
  }
  const std::uint64_t since = d.press_time && t >= *d.press_time ? (t - *d.press_time) / kMs : 0;
  BASE_INFO(kTarget, "dictation press discarded as a chord", {"reason", reason}, {"code", e.code},
            {"flags", hex(e.flags)}, {"since_press_ms", since});
  return action;
}

}  // namespace

bool modifiers_match_exactly(const ChordMatcher& m, std::uint64_t flags) {
  if (!m.fn && m.kind == 1 && fn_implied(m.key)) flags &= ~flag::fn;
  for (const Modifier& mod : kModifiers) {
    const std::uint8_t want = m.*mod.side;
    const std::uint8_t seen = side_in(flags, mod);
    if (want == side::none) {
      if (seen != side::none) return false;
      continue;
    }
    if (seen == side::none) return false;
    if (want != side::either && seen != want) return false;
  }
  return ((flags & flag::fn) != 0) == m.fn;
}

bool modifiers_held(const ChordMatcher& m, std::uint64_t flags) {
  for (const Modifier& mod : kModifiers) {
    const std::uint8_t want = m.*mod.side;
    if (want == side::none) continue;
    const std::uint8_t seen = side_in(flags, mod);
    if (seen == side::none) return false;
    if (want == side::either) continue;
    if (want == side::both && seen != side::both) return false;
    if ((want == side::left || want == side::right) && seen != want && seen != side::both) return false;
  }
  return !m.fn || (flags & flag::fn);
}

ShortcutDetector new_detector(const ChordMatcher& chord, std::uint64_t now, bool double_tap_lock,
                              std::shared_ptr<PhysicalKeys> keys) {
  ShortcutDetector d;
  d.chord = chord;
  d.double_tap_lock = double_tap_lock;
  d.keys = std::move(keys);
  d.fn_time = d.last_flags_time = d.neutral_time = now;
  const std::uint64_t hid = d.keys->hid_flags();
  bool held = false;
  if (chord.kind == 1) {
    held = modifiers_match_exactly(chord, hid) && d.keys->is_physically_down(chord.key);
  } else if (chord.kind == 0) {
    held = names_anything(chord) && modifiers_match_exactly(chord, hid);
  }
  d.state = held ? DetectorState::Held : DetectorState::Idle;
  return d;
}

int track_key_event(ShortcutDetector& d, const TapEvent& e, std::uint64_t t) {
  if ((e.kind == TapKind::key || e.kind == TapKind::hid_key) && e.code == kGlobe && d.chord.fn &&
      d.chord.key != kGlobe) {
    return 2;
  }
  switch (e.kind) {
    case TapKind::key:
      if (e.is_down) {
        if (d.recovery_cutoff) {
          if (t > *d.recovery_cutoff) {
            d.keys_since_resync.insert(e.code);
          } else if (d.keys_since_resync.contains(e.code)) {
            return 2;
          }
        }
        auto& down = d.key_down_times[e.code];
        down = std::max(down, t);
        return d.held_keys.insert(e.code).second ? 1 : 0;
      }
      d.held_keys.erase(e.code);
      d.key_down_times.erase(e.code);
      return 0;
    case TapKind::modifiers: {
      for (std::uint64_t bit : kDeviceBits) {
        if (e.flags & bit) {
          d.modifier_down_times.try_emplace(bit, t);
        } else {
          d.modifier_down_times.erase(bit);
        }
      }
      if (t >= d.fn_time) {
        d.fn_state = (e.flags & flag::fn) ? FnState::down : FnState::up;
        d.fn_time = t;
      }
      const bool stale = (d.recovery_cutoff && t <= *d.recovery_cutoff) || t < d.last_flags_time;
      if (!stale) {
        d.last_flags = e.flags;
        d.last_flags_time = t;
        if (e.flags & flag::any_modifier) {
          d.mods_since_neutral |= e.flags & (flag::any_modifier | flag::device_bits);
        } else {
          d.mods_since_neutral = 0;
          d.neutral_seen = true;
          d.neutral_time = t;
        }
      }
      return 0;
    }
    case TapKind::taps_reset:
      clear_modifier_state(d, d.keys->now());
      return 0;
    case TapKind::hid_key:
    case TapKind::mouse:
      return 0;
  }
  return 0;
}

DetectorAction reset_key_tracker(ShortcutDetector& d) {
  const bool was = recording(d.state);
  clear_modifier_state(d, d.keys->now());
  d.mark.reset();
  d.press_time.reset();
  d.held_keys.clear();
  d.key_down_times.clear();
  d.breaker_armed = false;
  d.state = DetectorState::Idle;
  return was ? DetectorAction::Cancel : DetectorAction::None;
}

bool records(const ShortcutDetector& d) { return recording(d.state); }

bool is_idle(const ShortcutDetector& d) { return d.state == DetectorState::Idle; }

bool claim_for_request(ShortcutDetector& d) {
  if (d.state != DetectorState::Idle && !double_tap_state(d.state)) return false;
  d.state = DetectorState::Requested;
  d.held_keys.clear();
  d.key_down_times.clear();
  d.keys_since_resync.clear();
  d.press_time.reset();
  d.mark.reset();
  d.breaker_armed = false;
  return true;
}

void forget_pending_press(ShortcutDetector& d) {
  using S = DetectorState;
  switch (d.state) {
    case S::Idle:
    case S::FirstTapDown:
    case S::FirstTapUp:
    case S::SecondTapDown:
      d.state = S::Idle;
      d.mark.reset();
      d.press_time.reset();
      d.breaker_armed = false;
      break;
    case S::Latched:
    case S::Requested:
    case S::BlockedUntilNeutral:
      d.press_time.reset();
      d.breaker_armed = false;
      break;
    case S::Held:
    case S::HeldAfterQuickRepress:
      break;
  }
}

std::uint8_t action_code(DetectorAction action) {
  switch (action) {
    case DetectorAction::DiscardKey: return 0;
    case DetectorAction::DiscardHidKey: return 1;
    case DetectorAction::DiscardMouse: return 2;
    case DetectorAction::DiscardExtraModifier: return 3;
    case DetectorAction::Start: return 4;
    case DetectorAction::Stop: return 5;
    case DetectorAction::Cancel:
    case DetectorAction::ExtraChord: return 7;
    case DetectorAction::SlotOnePressed: return 9;
    case DetectorAction::SlotTwoPressed: return 10;
    case DetectorAction::None: break;
  }
  return 255;
}

namespace {

constexpr std::uint64_t kNeutralHold = 100'000'000;  // ns of the host clock

std::string code_list(const std::set<std::uint16_t>& codes) {
  std::string out;
  for (auto code : codes) {
    if (!out.empty()) out += ',';
    out += std::to_string(code);
  }
  return out;
}

// Whether the system's keyboard and mouse show nothing the detector could be waiting for.
bool keyboard_is_neutral(ShortcutDetector& d, std::uint64_t mask) {
  PhysicalKeys& keys = *d.keys;
  if (keys.flags_now() & mask) return false;
  bool all_down = true;
  for (auto code : d.held_keys) {
    const bool mouse = (code & MOUSE_CODE) != 0;
    if (mouse && (code & 0x7FFF) >= 32) continue;
    // On X11 the session's key state and the hardware's are the same query.
    if (!keys.is_physically_down(code)) all_down = false;
  }
  if (all_down && !d.held_keys.empty()) return false;
  for (std::uint16_t code = 0; code < 128; ++code) {
    if (keys.is_physically_down(code)) return false;
  }
  for (auto code : d.held_keys) {
    if ((code & MOUSE_CODE) && (code & 0x7FFF) < 32 && keys.is_physically_down(code)) return false;
  }
  return (keys.flags_now() & mask) == 0;
}

}  // namespace

namespace {

// fn counts as a modifier only for a shortcut that uses it.
std::uint64_t modifier_mask(const ShortcutDetector& d) { return d.chord.fn ? flag::any_modifier : flag::any_but_fn; }

// Whether recover_stale_keys has something to recover in `d`.
bool stale_keys_possible(const ShortcutDetector& d) {
  using S = DetectorState;
  const bool believes_down = !d.held_keys.empty() || (d.last_flags & modifier_mask(d)) != 0;
  return d.state == S::BlockedUntilNeutral || ((d.state == S::Idle || d.state == S::Latched) && believes_down);
}

}  // namespace

bool needs_upkeep(const ShortcutDetector& d) { return d.breaker_armed || stale_keys_possible(d); }

void recover_stale_keys(ShortcutDetector& d) {
  using S = DetectorState;
  const std::uint64_t mask = modifier_mask(d);
  if (!stale_keys_possible(d) || !keyboard_is_neutral(d, mask)) {
    d.keyboard_neutral = false;
    return;
  }
  const std::uint64_t now = d.keys->now();
  if (!d.keyboard_neutral) {
    d.keyboard_neutral = true;
    d.keyboard_neutral_since = now;
    return;
  }
  if (now - d.keyboard_neutral_since < kNeutralHold) return;
  const bool latched = d.state == S::Latched;
  BASE_DEBUG(kTarget, "resynchronized stale input tracking after neutral keyboard", {"held", d.held_keys.size()},
             {"codes", code_list(d.held_keys)}, {"latched", latched});
  d.held_keys.clear();
  d.key_down_times.clear();
  d.last_flags = d.keys->flags_now();
  d.last_flags_time = now;
  std::erase_if(d.modifier_down_times, [&](const auto& entry) { return (entry.first & d.last_flags) == 0; });
  // A latched recording goes on; only its stale keys are forgotten.
  if (!latched) {
    d.state = S::Idle;
    d.mark.reset();
    d.press_time.reset();
  }
  d.neutral_seen = true;
  d.neutral_time = now;
  d.keyboard_neutral = false;
  d.keys_since_resync.clear();
}

void recover_both(ShortcutDetector& primary, ShortcutDetector* second) {
  recover_stale_keys(primary);
  if (second) recover_stale_keys(*second);
}

void trace_discarded_press(std::string_view message, std::uint16_t code, std::uint64_t press_time,
                           std::uint64_t evidence_time, std::uint64_t now, std::string_view clock) {
  auto ms_between = [](std::uint64_t from, std::uint64_t to) { return to >= from ? (to - from) / kMs : 0; };
  BASE_DEBUG(kTarget, message, {"evidence", "hid-key"}, {"code", code},
             {"press_to_evidence_ms", ms_between(press_time, evidence_time)}, {"clock", clock},
             {"since_press_ms", ms_between(press_time, now)}, {"since_evidence_ms", ms_between(evidence_time, now)});
}

bool apply_shortcut_settings(ShortcutDetector& primary, std::optional<ShortcutDetector>& second, std::uint64_t now,
                             std::shared_ptr<PhysicalKeys> keys) {
  using S = DetectorState;
  // Copies taken first: the snapshot and the values are read under their own locks.
  const ShortcutSnapshot shortcuts = current_shortcuts();
  const app_settings::PublishedValues values = app_settings::published_values();
  const bool lock = values.double_tap_lock;

  auto reset_with = [](ShortcutDetector& d, const ChordMatcher& chord) {
    d.chord = chord;
    d.state = S::Idle;
    d.mark.reset();
    d.press_time.reset();
    d.breaker_armed = false;
  };

  bool dropped_recording = false;
  const ChordMatcher& second_chord = shortcuts[5];
  if (second_chord.kind == 2) {
    if (second) {
      dropped_recording = records(*second);
      second.reset();
    }
  } else if (!second) {
    second = new_detector(second_chord, now, lock, std::move(keys));
  } else if (is_idle(*second) && second->chord != second_chord) {
    reset_with(*second, second_chord);
  }
  if (is_idle(primary) && primary.chord != shortcuts[0]) reset_with(primary, shortcuts[0]);

  auto apply = [&](ShortcutDetector& d) {
    d.double_tap_lock = lock;
    if (!lock) {
      if (d.state == S::HeldAfterQuickRepress || d.state == S::Latched) d.state = S::Held;
      if (is_idle(d)) d.mark.reset();
    }
    d.double_tap_only = values.double_tap_only && lock && shortcuts[0].kind != 2 && d.chord.kind == 1;
    if (!d.double_tap_only && double_tap_state(d.state)) reset_with(d, d.chord);
    d.toggle_mode = values.shortcut_mode != app_settings::ShortcutMode::hold;
    d.extra_chord = shortcuts[6];
  };
  apply(primary);
  if (second) apply(*second);
  return dropped_recording;
}

void break_chord(ShortcutDetector& d, std::uint64_t now) {
  if (!d.breaker_armed || now < d.breaker_due) return;
  d.breaker_armed = false;
  const std::uint64_t flags = d.keys->hid_flags();
  if (!modifiers_match_exactly(d.chord, flags)) return;
  const keyboard::Press presses[] = {{true}, {false}};
  auto events = keyboard::neutral_key_events(presses, flags);
  if (auto posted = d.keys->post(events); !posted) {
    BASE_WARN(kTarget, "chord breaker failed", {"error", posted.error().alternate()});
  }
}

DetectorAction handle_event(ShortcutDetector& d, const TapEvent& e, std::uint64_t t) {
  using S = DetectorState;
  using A = DetectorAction;
  if (e.kind == TapKind::taps_reset) {
    const bool was = recording(d.state);
    track_key_event(d, e, t);
    d.state = S::BlockedUntilNeutral;
    d.breaker_armed = false;
    return was ? A::Cancel : A::None;
  }
  const std::uint64_t previous_flags = d.last_flags;
  const int tracked = track_key_event(d, e, t);
  if (tracked == 2) return A::None;
  const bool fresh_key = e.kind == TapKind::key && e.is_down && tracked == 1;
  bool pressed = false;
  if (d.chord.kind == 1) {
    pressed = fresh_key && e.code == d.chord.key && modifiers_match_exactly(d.chord, e.flags);
  } else if (d.chord.kind == 0) {
    pressed = e.kind == TapKind::modifiers && modifier_chord_pressed(d, e.flags, previous_flags);
  }

  if (d.recovery_cutoff && t <= *d.recovery_cutoff) {
    if (pressed) ignored("inside a stale-key recovery window");
    const bool busy = e.kind != TapKind::key || (d.last_flags & flag::any_modifier) || !d.held_keys.empty();
    if (busy && d.state == S::Idle) d.state = S::BlockedUntilNeutral;
    return A::None;
  }

  if (fresh_key) {
    const ShortcutSnapshot snapshot = d.keys->snapshot();
    auto matches = [&](const ChordMatcher& m) {
      return m.kind == 1 && m.key == e.code && modifiers_match_exactly(m, e.flags);
    };
    if (matches(snapshot[1])) {
      d.state = S::BlockedUntilNeutral;
      d.breaker_armed = false;
      return A::SlotOnePressed;
    }
    if (matches(snapshot[2])) {
      d.state = S::BlockedUntilNeutral;
      d.breaker_armed = false;
      return A::SlotTwoPressed;
    }
    if (d.toggle_mode && recording(d.state) && matches(d.extra_chord)) {
      d.state = S::BlockedUntilNeutral;
      d.breaker_armed = false;
      return A::ExtraChord;
    }
  }

  if (pressed && !press_passes_guards(d, t)) return A::None;

  if (e.kind == TapKind::hid_key && (d.chord.kind != 1 || e.code != d.chord.key)) {
    d.hid_evidence.push_back({t, e.code, e.raw_time, e.callback_time});
    if (d.hid_evidence.size() > kEvidence) d.hid_evidence.erase(d.hid_evidence.begin());
  }
  if (pressed && (d.state == S::Idle || d.state == S::FirstTapUp)) {
    for (const HidEvidence& h : d.hid_evidence) {
      if (h.time > t && h.time - t < kTapWindow) {
        // Tap times on Linux are host-clock nanoseconds already.
        trace_discarded_press("dictation press dropped: HID key evidence overtook it", h.code, t, h.time,
                              d.keys->now(), "nanos");
        d.state = S::BlockedUntilNeutral;
        return A::None;
      }
    }
  }

  const bool evaluates = e.kind == TapKind::modifiers || e.kind == TapKind::key;
  const bool held_now = chord_held(d, e.kind == TapKind::modifiers || e.kind == TapKind::key ? e.flags : d.last_flags);
  const bool released = evaluates && !held_now && !pressed;
  const bool other_press = (e.kind == TapKind::key || e.kind == TapKind::hid_key) && e.is_down &&
                           !(d.chord.kind == 1 && e.code == d.chord.key) &&
                           (e.code != kEscape || double_tap_state(d.state));
  const bool interfering = other_press || (e.kind == TapKind::mouse && e.is_down) ||
                           (e.kind == TapKind::modifiers && held_now && !modifiers_match_exactly(d.chord, e.flags));

  A action = A::None;
  const S before = d.state;
  switch (d.state) {
    case S::Idle:
      if (pressed) {
        if (!d.double_tap_only || d.toggle_mode) {
          if (d.double_tap_lock && under(t, d.mark, kTapWindow)) {
            d.state = S::HeldAfterQuickRepress;
          } else {
            d.state = S::Held;
            d.mark.reset();
          }
          d.press_time = t;
          action = A::Start;
        } else {
          d.state = S::FirstTapDown;
        }
      }
      break;
    case S::FirstTapDown:
      if (released) {
        d.state = S::FirstTapUp;
        d.mark = t;
      } else if (interfering) {
        d.state = S::BlockedUntilNeutral;
      }
      break;
    case S::FirstTapUp:
      if (interfering) {
        d.state = S::BlockedUntilNeutral;
      } else if (pressed && under(t, d.mark, kTapWindow)) {
        d.state = S::SecondTapDown;
      } else if (!under(t, d.mark, kTapWindow)) {
        d.state = pressed ? S::FirstTapDown : S::Idle;
      }
      break;
    case S::SecondTapDown:
      if (released) {
        if (under(t, d.mark, kTapWindow)) {
          d.state = S::Latched;
          action = A::Start;
        } else {
          d.state = S::Idle;
        }
      } else if (interfering) {
        d.state = S::BlockedUntilNeutral;
      }
      break;
    case S::Held:
    case S::HeldAfterQuickRepress:
      if (released) {
        const bool quick = under(t, d.press_time, kTapWindow);
        if (d.toggle_mode && (quick || !d.keys->tap_or_hold())) {
          d.state = S::Latched;
        } else if (d.state == S::HeldAfterQuickRepress && under(t, d.mark, kTapWindow)) {
          d.state = S::Latched;
        } else {
          d.state = S::Idle;
          d.mark = d.double_tap_lock ? std::optional(t) : std::nullopt;
          d.press_time = t;
          action = A::Stop;
        }
      } else if (interfering) {
        const bool early = under(t, d.press_time, kTapWindow);
        const bool late_key = d.chord.kind == 0 && !d.toggle_mode && other_press;
        if (early || late_key) {
          d.state = S::BlockedUntilNeutral;
          action = discard(d, e, t);
        }
      }
      break;
    case S::Latched:
    case S::Requested:
      if (pressed) {
        d.state = S::BlockedUntilNeutral;
        action = A::Stop;
      }
      break;
    case S::BlockedUntilNeutral:
      if (!(d.last_flags & flag::any_modifier) && d.held_keys.empty()) d.state = S::Idle;
      break;
  }

  // The chord breaker ends a lone modifier gesture before the system acts on it.
  if (d.chord.kind != 0 || d.chord.fn) {
    d.breaker_armed = false;
  } else if (action == A::Start) {
    if (d.state == S::Held || d.state == S::HeldAfterQuickRepress) {
      d.breaker_armed = true;
      d.breaker_due = t + (d.toggle_mode ? 40 * kMs : kTapWindow);
    } else {
      d.breaker_armed = false;
    }
  } else if (action == A::Stop && latched(before)) {
    const bool still = modifiers_held(d.chord, d.last_flags);
    d.breaker_armed = !evaluates || still;
    d.breaker_due = t;
  } else if (action == A::None) {
    if (evaluates && !held_now) d.breaker_armed = false;
  } else {
    d.breaker_armed = false;
  }
  return action;
}

}  // namespace tavrin::suppression::hotkey

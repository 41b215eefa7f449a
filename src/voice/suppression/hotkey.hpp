#pragma once
// The shortcut detector: turns the tap's events into dictation actions (start, stop, cancel,
// discard as a chord, the paste-last and fixed shortcuts) for one dictation chord, and guards
// against stale key state: missed releases, taps switched off, presses that belong to typing.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <span>
#include <vector>

#include "keyboard/keyboard.hpp"
#include "suppression/event.hpp"

namespace tavrin::suppression::hotkey {

enum class DetectorState : std::uint8_t {
  Held,
  HeldAfterQuickRepress,
  Idle,
  FirstTapDown,
  FirstTapUp,
  SecondTapDown,
  Latched,
  BlockedUntilNeutral,
  // A recording started by a request (not by the chord); a press of the chord stops it.
  Requested,
};

enum class DetectorAction : std::uint8_t {
  None,
  DiscardKey,
  DiscardHidKey,
  DiscardMouse,
  DiscardExtraModifier,
  Start,
  Stop,
  Cancel,
  ExtraChord,
  SlotOnePressed,
  SlotTwoPressed,
};

// What the detector asks of the system: the keyboard's physical state and the neutral key.
class PhysicalKeys {
 public:
  virtual ~PhysicalKeys() = default;
  // The modifier flags of the session as they are now.
  virtual std::uint64_t flags_now() = 0;
  // The modifier flags of the hardware as they are now.
  virtual std::uint64_t hid_flags() = 0;
  // Whether a key (or mouse-shortcut button) is down now.
  virtual bool is_physically_down(std::uint16_t code) = 0;
  // Posts the chord breaker's neutral key events.
  virtual base::Result<void> post(std::span<const keyboard::KeyEvent> events) = 0;
  virtual bool tap_or_hold() = 0;
  virtual std::uint64_t now() = 0;
  virtual ShortcutSnapshot snapshot() = 0;
};

// The X server's keyboard state, the XTest poster, the Labs gate and the published snapshot.
std::shared_ptr<PhysicalKeys> platform_keys();

struct HidEvidence {
  std::uint64_t time = 0;
  std::uint16_t code = 0;
  std::uint64_t raw_time = 0;
  std::uint64_t callback_time = 0;
};

enum class FnState : std::uint8_t { unknown, down, up };

struct ShortcutDetector {
  ChordMatcher chord;
  ChordMatcher extra_chord;
  bool double_tap_lock = false;
  bool double_tap_only = false;
  bool toggle_mode = false;
  DetectorState state = DetectorState::Idle;
  std::optional<std::uint64_t> mark;
  std::optional<std::uint64_t> press_time;
  std::set<std::uint16_t> held_keys;
  std::map<std::uint16_t, std::uint64_t> key_down_times;
  std::map<std::uint64_t, std::uint64_t> modifier_down_times;  // device bit → time
  std::set<std::uint16_t> keys_since_resync;
  std::uint64_t last_flags = 0;
  std::uint64_t last_flags_time = 0;
  std::uint64_t mods_since_neutral = 0;
  // When the tap last saw a neutral keyboard, or a recovery forgot stale keys: the detector lets
  // a press after it start at once.
  bool neutral_seen = false;
  std::uint64_t neutral_time = 0;
  // The recovery's own view: the system's keyboard found neutral, and since when.
  bool keyboard_neutral = false;
  std::uint64_t keyboard_neutral_since = 0;
  FnState fn_state = FnState::unknown;
  std::uint64_t fn_time = 0;
  std::optional<std::uint64_t> recovery_cutoff;
  std::vector<HidEvidence> hid_evidence;  // the last 8
  bool breaker_armed = false;
  std::uint64_t breaker_due = 0;
  std::shared_ptr<PhysicalKeys> keys;
};

ShortcutDetector new_detector(const ChordMatcher& chord, std::uint64_t now, bool double_tap_lock,
                              std::shared_ptr<PhysicalKeys> keys = platform_keys());
DetectorAction handle_event(ShortcutDetector& d, const TapEvent& event, std::uint64_t time);
// 0 tracked, 1 a fresh press, 2 ignore this event.
int track_key_event(ShortcutDetector& d, const TapEvent& event, std::uint64_t time);
DetectorAction reset_key_tracker(ShortcutDetector& d);
// A recording runs (held, latched or requested).
bool records(const ShortcutDetector& d);
bool is_idle(const ShortcutDetector& d);
// A recording asked for by a request takes the detector: from idle or a double tap under way it
// enters `Requested` with its key sets emptied and its pending press forgotten. False, and
// nothing changed, while a recording runs or the detector waits for a neutral keyboard.
bool claim_for_request(ShortcutDetector& d);
// A programmatic dictation started: a detector between idle and a double tap's second press
// goes back to idle; a latched, requested or blocked one only forgets its pending press.
void forget_pending_press(ShortcutDetector& d);
// The controller's one-byte shortcut action: 0-3 a discarded chord (key, HID key, mouse, extra
// modifier), 4 start, 5 stop, 7 cancel (also the cancel shortcut), 9 paste-last, 10 the second
// fixed shortcut, 255 none.
std::uint8_t action_code(DetectorAction action);
// When the detector believes keys or modifiers are down (or waits for a neutral keyboard) but the
// system's keyboard and mouse have been neutral for 100 ms, forgets the stale tracking: a missed
// release would otherwise block the next press. The first neutral check only marks the time.
void recover_stale_keys(ShortcutDetector& d);
// The listener's idle upkeep: the dictation detector, then the second dictation's when there is one.
void recover_both(ShortcutDetector& primary, ShortcutDetector* second);
// Whether the idle upkeep has anything to look at in `d`: stale keys to check against the
// keyboard (recover_stale_keys) or an armed chord breaker (break_chord). Without either a quiet
// listener can wait for its next event.
bool needs_upkeep(const ShortcutDetector& d);
// The debug trace of a press the detector dropped on HID key evidence: the key, the interval from
// the press to the evidence, the clock the times came from ("mach", "nanos" or "arrival") and the
// intervals from each to the trace's own time, in milliseconds.
void trace_discarded_press(std::string_view message, std::uint16_t code, std::uint64_t press_time,
                           std::uint64_t evidence_time, std::uint64_t now, std::string_view clock);
// Brings the controller's detectors in line with the published shortcuts and options: the
// second dictation shortcut's detector comes and goes with its setting, and a changed chord only
// replaces that of an idle detector (a recording keeps its chord until it ends). True when a
// second detector that was recording was dropped, so that its recording must end.
bool apply_shortcut_settings(ShortcutDetector& primary, std::optional<ShortcutDetector>& second, std::uint64_t now,
                             std::shared_ptr<PhysicalKeys> keys = platform_keys());
void break_chord(ShortcutDetector& d, std::uint64_t now);
bool modifiers_match_exactly(const ChordMatcher& m, std::uint64_t flags);
bool modifiers_held(const ChordMatcher& m, std::uint64_t flags);

}  // namespace tavrin::suppression::hotkey

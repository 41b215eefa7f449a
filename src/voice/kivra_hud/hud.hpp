#pragma once
// The dictation HUD's state: one record on the main thread, changed only by its update messages
// and by the passing of time, which turns a finished job into the done look and lets an
// outcome fade after its hold.

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "kivra_hud/dot_scope/scope.hpp"
#include "kivra_hud/dot_scope/tuning.hpp"
#include "kivra_hud/hud_update.hpp"

namespace tavrin::kivra_hud {

using Instant = std::chrono::steady_clock::time_point;

// The outcome the HUD is showing.
// on_clipboard: done, but the text waits on the clipboard for the user's Ctrl+V.
enum class HudStatus : std::uint8_t { idle, recording, transcribing, done, cancelled, failed, on_clipboard };

// The English status text (the key of its translation); empty where the status shows none.
std::string_view status_text(HudStatus status);

namespace hud_placement {
// Where the HUD sits: kind 0 an island grown out of the notch, 1 notch ears, 2 the floating
// capsule (the only kind on a display without a notch).
struct Placement {
  float notch_width = 0;
  float notch_height = 0;
  float available_width = 0;
  float top = -64.0f;
  std::uint8_t kind = 2;
  // The pill's middle below the window's middle (points, y down) and its scale: 8 points under the
  // window's top edge at full size unless placed otherwise.
  float graphic_offset = -43.0f;
  float scale = 1.0f;
};
}  // namespace hud_placement

struct Hud {
  // The scope, with the tuning it draws with (fitted to the placement and sanitised) and its
  // warning flag (a wrong spoken language was heard).
  dot_scope::Scope scope{};
  bool simulate = false;
  float simulate_phase = 0;
  Instant state_since{};
  Instant processing_since{};
  std::set<std::uint64_t> pending;
  dot_scope::Tuning requested{};
  hud_placement::Placement placement{};
  float level_db = -120.0f;
  bool recording = false;
  bool done_pending = false;
  bool animating = false;
  // The look the scope shows: 0 recording, 1 processing, 2 done, 3 failed.
  std::uint8_t look = 0;
  HudStatus status = HudStatus::idle;
  // The heard language's code while a wrong spoken language is warned of.
  std::optional<std::string> warning_language;
  // The warning text's width in points as the painter measured it (0 until then), and whether
  // this text has been measured: each new warning is measured once.
  float warning_width = 0;
  bool warning_measured = false;
  // Set by start-up: the scope's springs start at rest when the system reduces motion.
  bool reduce_motion = false;

  // A HUD for the live overlay: the given tuning (the current one, at start-up), both instants
  // at `now`, the floating capsule, idle.
  static Hud fresh(const dot_scope::Tuning& tuning, Instant now);

  void apply(const HudUpdate& update, Instant now, bool reduce_motion);
  // The status's passing of time, at the start of every frame: a finished job shows Done once
  // 200 ms of transcribing have passed, and the look follows the status.
  void tick(Instant now);
  // Whether the status is still on screen at `now` (an outcome stays for its hold).
  bool showing(Instant now) const;
};

// How long an outcome (done, failed, on the clipboard) stays on screen; zero for the others. The
// clipboard's stays long enough to read what to do.
std::chrono::milliseconds outcome_hold(const Hud& hud);

// The tuning the HUD draws with for `requested` in `placement`: an island's grid is fitted to
// the width beside the notch; every other placement keeps the values sent. Sanitised.
dot_scope::Tuning fitted_tuning(const dot_scope::Tuning& requested, const hud_placement::Placement& placement);

}  // namespace tavrin::kivra_hud

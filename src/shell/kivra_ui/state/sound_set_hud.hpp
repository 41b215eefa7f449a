#pragma once
// The Sounds dialog's HUD miniature: while a sound set or one of its cues plays, a HUD of its own
// acts out the dictation the sounds stand for (recording starts, stops, the text lands or fails)
// on a fixed timeline with a synthetic voice, stepped at 60 steps a second. Its last frame is
// what a paint step would draw into the dialog's mock screen.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra_hud/hud.hpp"

namespace tavrin::kivra_ui::sound_sets::hud {

// What happens at a moment of the demo: 0 recording starts, 1 it stops and processing begins,
// 2 the text arrives, 3 the dictation fails, 4 the recording ends without a result.
enum class Moment : std::uint8_t { start = 0, stop = 1, done = 2, fail = 3, end = 4 };

struct Keyframe {
  float time = 0;  // seconds; a cue's own sound plays at 0
  Moment moment = Moment::start;
};

// The demo kinds: one cue (0 to 3), the whole set, none.
inline constexpr std::uint8_t kWholeSet = 255;
inline constexpr std::uint8_t kNoPreview = 254;

// The timeline of a demo kind: a cue's demo starts early enough that the HUD stands at the cue's
// moment when its sound plays; the whole set plays start, stop and done.
std::vector<Keyframe> timeline(std::uint8_t demo);

struct SoundSetPreview {
  std::vector<Keyframe> keyframes;
  std::size_t next_keyframe = 0;
  float clock = 0;  // simulated seconds reached, from the first keyframe's time
  float voice_start = 0;
  bool speaking = false;
  kivra_hud::Instant origin;
  std::unique_ptr<kivra_hud::Hud> hud;
  kivra_hud::dot_scope::Tuning tuning;
  // What the miniature shows: the HUD's last frame, none before its first or once it no longer draws.
  std::optional<kivra_hud::dot_scope::DotFrame> snapshot;

  SoundSetPreview() = default;
  SoundSetPreview(const SoundSetPreview& other);
  SoundSetPreview& operator=(const SoundSetPreview& other);
  SoundSetPreview(SoundSetPreview&&) noexcept = default;
  SoundSetPreview& operator=(SoundSetPreview&&) noexcept = default;
};

// A new preview of `demo` with the window's HUD tuning, made at `now`: its clock at the first
// keyframe, nothing applied, no snapshot.
SoundSetPreview preview_state(const kivra_hud::dot_scope::Tuning& tuning, std::uint8_t demo,
                              kivra_hud::Instant now = std::chrono::steady_clock::now());
// Hangs the miniature in its slot as the HUD's window hangs from a screen's edge: the pill where
// the HUD's own placement puts it, under the slot's top edge, with the indicator at the top of
// the screen, and as far above the slot's bottom edge with the indicator at the bottom. The
// painter draws the pill where this placement says.
void hang(SoundSetPreview& preview, bool at_bottom);
// Steps the preview in 1/60 s steps up to `seconds`: the keyframes that come due, the voice's
// level while it speaks, and the HUD's frame. The first call catches up on a pre-roll at once.
void advance(SoundSetPreview& preview, float seconds);
// The synthetic voice's level (0 to 1) `seconds` after it started: 1.7 s of speech, then 0.7 s of
// pause, again and again.
float voice_level(float seconds);

// The sounding cue shown for a demo `elapsed_ms` into its preview: the whole set's last cue
// begun (0 at 0, 1 at 1400, 2 at 2100, none from 2900), a cue demo's own cue for 900 ms.
std::optional<std::uint8_t> sounding_cue(std::uint8_t demo, double elapsed_ms, bool has_preview);
// How long a demo plays before it may end: 2900 ms for the whole set, 900 ms for a cue.
double demo_length_ms(std::uint8_t demo);

// The slot the miniature is painted into: "hud-slot" (full width, 128 high) around the 320 by 128
// "sound-sets-hud", with the slot's height and the offset of the HUD's pill inside it.
struct HudSlot {
  kivra::el::El element;
  float height = 128;
  float offset = 0;
};
HudSlot hud_slot(const SoundSetPreview& preview);

}  // namespace tavrin::kivra_ui::sound_sets::hud

#pragma once
// The capture capsule's runtime state and its frame step: the queued updates go to the model,
// the model's actions to the action sink and its cues to the player, the shown phase to the
// surface, and the overlay is shown, hidden and re-placed as the phase asks. Main thread only;
// the feed and meter threads reach it through the overlay's queued updates and the meter cells.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivra/live/live.hpp"
#include "kivra_ui/capture_capsule/meter.hpp"
#include "kivra_ui/capture_capsule/model.hpp"
#include "kivra_ui/capture_capsule/surface.hpp"
#include "kivra_ui/capture_capsule/text.hpp"

namespace kivra::overlay {
class Backdrop;
}

namespace kivra::el::tx {
class Tx;
}

namespace tavrin::kivra_ui::capture_capsule {

// What the capsule does to its overlay and to the other overlays; each is set when the overlay
// is made (empty: nothing happens).
struct OverlayLink {
  std::function<void(bool show)> show;
  std::function<void()> place;  // display choice 6, centred 14 points below the top
  std::function<void(bool selecting)> selecting;
  std::function<void(std::uint8_t target)> picker_target;  // 255: none
  // The capture host's capsule geometry: visible flag and rectangle in overlay points.
  std::function<void(bool visible, const surface::Rect& rect)> publish_geometry;
  // Registers the capsule as the choosing route; the returned value unregisters it.
  std::function<std::shared_ptr<void>()> register_choosing_route;
};

struct CapsuleScene {
  std::optional<double> recording_since;
  std::optional<double> hidden_since;
  std::shared_ptr<void> choosing_route;
  CapsuleModel model;
  surface::Surface surface{capsule_measure()};
  ProcessingGlyphs processing_glyphs{};
  std::vector<CapsuleUpdate> updates;
  std::shared_ptr<MeterCells> meter = std::make_shared<MeterCells>();
  std::shared_ptr<CapsuleLive> live = std::make_shared<CapsuleLive>();
  std::string timer_text = "0:00";
  // The timer as the drawn text reads it, so that its seconds change without a rebuild.
  kivra::live::LiveText timer_live = kivra::live::LiveText::new_("0:00");
  bool timer_logged = false;  // the recording's first timer text has been logged
  std::string_view phase_logged;  // the phase the last update left the capsule in, as logged
  // The first key frame of the finished capture, as the feed decoded it: RGBA, 4 × w × h bytes.
  struct Thumbnail {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
  };
  std::optional<Thumbnail> thumbnail;
  std::uint32_t seen_counter = 0;
  double now = 0;
  OverlayLink overlay;
  std::uint8_t picker_target = 255;
  std::function<void(std::uint8_t cue)> play_cue;
  std::function<void(const CapsuleAction&)> action_sink;
  bool hovered = false;
  // Motion at once: animations are off (reduced motion).
  bool instant = false;
  bool visible = false;
  bool selecting = false;
  bool relayout = false;
  bool closed = false;
  // A development aid: the view paints the whole panel.
  bool backdrop = false;
  // The desktop under the capsule's window, shared with the window that grabs it: while it has a
  // picture, the shell is frosted glass over it.
  std::shared_ptr<kivra::overlay::Backdrop> under;
};

// Feedback cue of a model cue (taken modulo 4): 5, 6, 4 or 0.
std::uint8_t feedback_cue(std::uint8_t model_cue);

// The frame step; whether anything visible changed.
bool step(CapsuleScene& scene, kivra::el::tx::Tx& tx, double now);
// Hands the shown phase to the surface when it changed; whether it did.
bool sync_phase(CapsuleScene& scene, double now);
// The actions to the sink, then the model's cues to the player.
void pass_on(CapsuleScene& scene, const std::vector<CapsuleAction>& actions);
// A press on a region and the pointer entering or leaving the capsule.
void press(CapsuleScene& scene, RegionKind region, kivra::el::tx::Tx& tx);
// A press on a button the view built while the model was in `shown_phase` (its phase's index):
// once the capsule has moved to another phase, the press meant for the old one does nothing, and
// the turn is asked for all the same.
void press_shown(CapsuleScene& scene, RegionKind region, std::uint8_t shown_phase, kivra::el::tx::Tx& tx);
void hover(CapsuleScene& scene, bool hovered, kivra::el::tx::Tx& tx);

// "m:ss" of the elapsed seconds.
std::string timer_text(double elapsed);

}  // namespace tavrin::kivra_ui::capture_capsule

#pragma once
// The dictation HUD's overlay window "tavrin-hud": made once at start-up, fed by the shell's
// turn with every HUD message, shown while the HUD has something to show and hidden after.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "kivra/el/el.hpp"
#include "kivra/overlay/overlay.hpp"
#include "kivra/overlay_host/core.hpp"
#include "kivra_hud/hud.hpp"
#include "desktop_shell/overlays/hud_placement.hpp"
#include "transcription/language_id/watch.hpp"

namespace kivra::app {
class App;
}

namespace tavrin::desktop_shell::inline overlays {

struct HudScene {
  kivra_hud::Hud hud;
  bool shown = false;
  // The scope's last frame, as the painter stepped it.
  std::optional<kivra_hud::dot_scope::DotFrame> frame{};
  // The painter's redraw flag, set after every message.
  std::shared_ptr<std::atomic<bool>> redraw{};
  // Set once the HUD has gone to rest, until the painter's fade hides the window or the HUD shows
  // again: the overlay draws the fade even while the window is covered.
  std::shared_ptr<std::atomic<bool>> resting{};
  // The window's placement record.
  kivra_hud::placement::HudWindow window{};
  // The overlay's appearance at its last frame: the warning text is paler on the light capsule.
  bool dark_appearance = false;
};

// Takes the window's last placement into the HUD's shape: the island's grid is fitted to the new
// width when the shape changed (then true). Nothing while the HUD is off.
bool refit(HudScene& scene);

using HudOverlay = kivra::overlay::OverlayHandle<HudScene>;

// The HUD's overlay: 320 by 128 points, at the top of the usable area of the display under the
// pointer, letting every click through, with a HUD built from the current tuning; and what it
// gets ready ahead of a recording's start (the listener's link runs it on its own thread, while
// the microphone answers): a HUD that is on and has never had a window opens the GPU on a thread
// of its own, and on it builds the painter's pipeline of the recording look and draws with it
// once, so that the window made for the show takes the GPU and its first frame finds the
// pipeline's code generated; the thread then makes the pipeline of every look for it. Once
// per HUD; nothing for a HUD that has its window (a warmed or an earlier one). A HUD that is on
// and not warmed at start has a child fill the driver's shader cache with the painter's code.
struct SpawnedHud {
  HudOverlay overlay;
  std::function<void()> ahead;
};
SpawnedHud spawn_hud(kivra::app::App& app);

// The environment variable that makes a start of the executable the child `spawn_hud` runs to
// fill the driver's shader cache with the painter's code; its value names the window's format
// ("srgb" or "plain").
inline constexpr const char* kPrimeHudShader = "TAVRIN_PRIME_HUD_SHADER";
// The child's whole work: builds the painter's pipelines (the recording look's and every look's) on
// a GPU of its own and draws with each once into a small texture of `format`. Its exit status: 0,
// or 1 without a GPU.
int prime_hud_shader(std::string_view format);

// The HUD window's GPU layer: the painter, with the window's own text layer drawn over its pass
// while the warning text shows. The layer behind `spawn_hud`'s window; for tests.
std::shared_ptr<kivra::overlay::GpuLayer> hud_layer(std::shared_ptr<std::atomic<bool>> redraw);

// Queues `update` for the HUD on the main thread and wakes the overlay.
void send_to_hud(HudOverlay& overlay, const kivra_hud::HudUpdate& update);

// A window cut at half alpha (no compositing manager) shows nothing of the capsule's first frames
// as it fades in: a show steps the scope to just under the cut, so its first drawn frame is the
// first one seen, and the rest of the fade follows as it would have.
void skip_unseen_fade(kivra_hud::Hud& hud, std::chrono::steady_clock::time_point now);

// What one message leaves the HUD's window to do: show it, and how long the outcome's hold
// keeps it before it fades (the painter hides the window once the fade is over). Applied to the
// scene state as the overlay's queued update applies it.
struct HudVisibility {
  bool show = false;
  std::chrono::nanoseconds hide_after{0};
};
HudVisibility apply_to_scene(HudScene& scene, const kivra_hud::HudUpdate& update, kivra_hud::Instant now);

// The HUD's warning text while it has one ("Sounds like Deutsch"), the painter measures it.
std::optional<std::string> hud_warning_sentence(const kivra_hud::Hud& hud);
// The warning text the HUD shows while recording once its warning has faded in, and the HUD's
// accessible text: the status, with that warning after a comma.
std::optional<std::string> hud_warning_text(const HudScene& scene);
std::string hud_accessible_text(const HudScene& scene);
// The HUD window's element tree: the accessible status, and the warning text ("warning-text")
// while it shows; the painter draws everything seen.
kivra::el::El hud_view(HudScene& scene);

// The HUD message a developer request's update of `kind` with `values` stands for: a level's one
// value is its amplitude, a job's is its id.
kivra_hud::HudUpdate developer_hud_update(std::uint8_t kind, std::span<const float> values);

// The spoken-language hint's subscriber that sends the HUD its warning: the heard language's
// code, or none when the warning clears.
transcription::language_id::watch::Subscriber hud_language_subscriber(kivra_hud::HudSender hud);
// The developer request's spoken-language warning: published on the hint as its worker publishes
// one, heard in `code` where `expected` was expected. A clear goes first, so that a language heard
// again after a Reset shows again.
void publish_heard_language(std::string_view expected, std::string_view code);

}  // namespace tavrin::desktop_shell::overlays

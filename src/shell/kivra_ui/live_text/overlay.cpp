#include "kivra_ui/live_text/overlay.hpp"

#include <mutex>

#include "kivra/el/el.hpp"
#include "kivra/overlay_host/host.hpp"
#include "kivra/theme/scope.hpp"
#include "kivra_ui/overlays/instances.hpp"
#include "kivra_theme_rozodedu/kit.hpp"

namespace tavrin::kivra_ui::live_text {

namespace {

// The process's live-text slot: the first overlay made keeps it.
struct Slot {
  std::mutex lock;
  std::optional<LiveTextOverlay> overlay;
};
Slot& slot() {
  static Slot s;
  return s;
}

kivra::el::El view(LiveTextState& state) {
  const bool dark = kivra::theme::current() == kivra::theme::Appearance::dark;
  return live_language_plate(state, ViewContext{kivra_theme_rozodedu::kit(dark), 1.0F});
}

}  // namespace

LiveTextOverlay create_overlay(kivra::app::App& app) {
  auto c = overlays::with_scene<LiveTextState>(overlays::live_text_overlay());
  // The strip sits 96 points above the bottom of the screen under the pointer, and has no window
  // until a language is first shown.
  c.placement = kivra::overlay::placement::Placement{kivra::overlay::placement::Pointer{},
                                                     kivra::overlay::placement::Anchored{1, true, 96, 0}};
  c.prewarm = false;
  c.view = view;
  auto overlay = app.overlay(std::move(c), LiveTextState{});
  {
    std::lock_guard guard(slot().lock);
    if (!slot().overlay) slot().overlay = overlay;
  }
  transcription::language_id::watch::subscribe(language_subscriber(overlay));
  return overlay;
}

std::optional<LiveTextOverlay> published() {
  std::lock_guard guard(slot().lock);
  return slot().overlay;
}

void show_language(LiveTextOverlay& overlay, std::optional<std::string> code) {
  overlay.update([overlay, code = std::move(code)](LiveTextState& state, kivra::el::tx::Tx&) mutable {
    if (state.language == code) return false;
    state.language = code;
    if (state.language) {
      overlay.show();
    } else {
      overlay.hide();
    }
    return true;
  });
}

transcription::language_id::watch::Subscriber language_subscriber(LiveTextOverlay overlay) {
  return [overlay](const std::optional<transcription::language_id::watch::Warning>& warning) mutable {
    // Called under the hint's lock: the update only queues work for the main thread.
    show_language(overlay, warning ? std::optional(warning->second) : std::nullopt);
  };
}

}  // namespace tavrin::kivra_ui::live_text

#pragma once
// The live text overlay "Tavrin live text": made once at start-up, subscribed to the
// spoken-language hint, shown while the hint names a language and hidden when it clears.

#include <optional>
#include <string>

#include "kivra/overlay/overlay.hpp"
#include "kivra_ui/pieces/live_language_plate.hpp"
#include "transcription/language_id/watch.hpp"

namespace kivra::app {
class App;
}

namespace tavrin::kivra_ui::live_text {

using LiveTextOverlay = kivra::overlay::OverlayHandle<LiveTextState>;

// The overlay: 560 by 44 points near the bottom of the display under the pointer, letting every
// click through, its view the language plate. Its handle goes into the process's live-text slot
// when that is still empty, and it subscribes to the spoken-language hint.
LiveTextOverlay create_overlay(kivra::app::App& app);

// The handle in the live-text slot; none before `create_overlay`.
std::optional<LiveTextOverlay> published();

// Takes the hint's heard language (none when it clears) into the overlay's state on the main
// thread, showing the overlay while there is one.
void show_language(LiveTextOverlay& overlay, std::optional<std::string> code);

// The hint's subscriber that forwards each change to the overlay.
transcription::language_id::watch::Subscriber language_subscriber(LiveTextOverlay overlay);

}  // namespace tavrin::kivra_ui::live_text

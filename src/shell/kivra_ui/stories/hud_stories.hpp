#pragma once
// The HUD's prototype stories: six scripted runs that drive the live dictation HUD through its
// recording, processing and outcome looks with a chosen tuning, placement and processing look,
// by sending it the same messages dictation does. Each has a description for the stage and a
// side panel that edits the current tuning live.
//
// The stories' keys and timed steps run on Kivra's playground stage: `Play` is its handle, whose
// `now` is the running step's time, so a script's beats keep their spacing however late frames come.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra/playground/stage.hpp"
#include "kivra_hud/dot_scope/tuning.hpp"
#include "kivra_hud/hud_update.hpp"
#include "kivra_ui/stories/story_record.hpp"

namespace kivra_kit::kit {
struct Kit;
}

namespace tavrin::kivra_ui::inline stories::hud_stories {

// A story table entry's step value: a kind byte, with a payload byte for the kinds that carry one
// (the placement demos: the placement, and the pretend-notch override as the payload).
struct StepValue {
  std::uint8_t kind = 0;
  std::optional<std::uint8_t> payload;
  friend bool operator==(const StepValue&, const StepValue&) = default;
};

// One story's state.
struct HudStory {
  std::optional<std::string> save_error;  // the side panel's last failed save
  std::optional<std::string> last_dictated;  // none until something was dictated
  std::optional<StepValue> step;
  std::string_view status = "Nothing yet";
  std::uint64_t generation = 0;  // bumped by Play and Stop; a step runs only while it still matches
  std::uint8_t placement = 0;    // 0 below the menu bar, 1 in it, 2 from the notch
  std::uint8_t pretend = 2;      // 0 off, 1 on, 2 no override (the current tuning decides)
  bool copied = false;
  bool saved = false;
  // The mode, which also picks the stage's instruction: 0 placement demo, 1 processing (a
  // replay), 2 your voice (real dictation).
  std::uint8_t kind = 0;
  std::uint8_t outcome = 0;  // 0 done, 1 cancel, 2 fail
  std::uint8_t look = 255;   // 0 sweep, 1 flow, 2 pulse; 255 the current tuning's
  // The tuning that was current before the story first put its overrides in; leaving puts it back.
  std::optional<kivra_hud::dot_scope::Tuning> before;
};

// The stage's handle a key or a timed step gets, and a timed step.
using Play = kivra::playground::stage::Play<HudStory>;
using Step = std::function<void(HudStory&, Play&)>;

using StoryKey = story_record::Key<HudStory, Play>;
using StoryVariant = story_record::Variant<HudStory>;
using Story = story_record::Story<HudStory, Play>;

// The producers of a story's first state, which the story table attaches to its steps: an entry's
// (mode 0, with the entry's step value), the live step's (mode 2) and the replay step's (mode 1).
// Each gives no dictated text and "Nothing yet", however often it is called.
std::function<HudStory()> entry_step(StepValue value);
HudStory live_step();
HudStory replay_step();

// The story list with the six HUD stories added, in their order.
std::vector<Story> story_key_help(std::vector<Story> stories);

// The HUD channel the stories send on and the main loop's wake, handed over once desktop start-up
// has published the shell handle; process-wide, as that handle is. An empty sender takes it back.
void publish_hud(std::optional<kivra_hud::HudSender> hud, std::function<void()> wake);

// The keys' actions.
void play(HudStory& story, Play& play);
void next_look(HudStory& story, Play& play);
void flip_auto_level(HudStory& story, Play& play);
void stop(HudStory& story, Play& play);
// The playground leaves the story: a run it started ends, and the HUD goes back to rest.
void leave(HudStory& story);

// The timed steps of one run: Done (or Failed) after the processing beat, and the hide after the
// outcome. Each does nothing once another Play or a Stop has come.
Step done_after_processing(std::uint64_t run);
Step failed_after_processing(std::uint64_t run);
Step hide_step(std::uint64_t run);

// A placement demo's messages to the HUD with the seconds from its Play at which each is sent,
// the tuning aside: the recording, the processing and the outcome (0 done, 1 cancel, 2 fail),
// then the reset that hides it.
struct TimedUpdate {
  double at = 0;
  kivra_hud::HudUpdate update;
};
std::vector<TimedUpdate> demo_updates(std::uint8_t outcome);

// The stage text and the tuning side panel.
kivra::el::El description(const HudStory& story, const kivra_kit::kit::Kit& theme);
kivra::el::El side_panel(const HudStory& story, const kivra_kit::kit::Kit& theme);

}  // namespace tavrin::kivra_ui::stories::hud_stories

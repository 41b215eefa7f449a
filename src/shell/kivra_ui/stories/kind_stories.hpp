#pragma once
// The framework's own stories: the kinds of Kivra that no pane of the window needs yet, each
// family on a small stage of its own (flights with the rewind tape, growth with sticky rows and
// fades, cached layers, selection across virtual rows, drags and drops, run text with its
// decorations, chips and links, and native surfaces).
// A preview: what their presses and drops change is the story's own state, never the app's.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kivra/playground/story.hpp"
#include "kivra/native_surface/native_surface.hpp"
#include "kivra/rewind/rewind.hpp"

namespace tavrin::kivra_ui::inline stories::kind_stories {

// What the stages show and what their handlers last heard.
struct KindStage {
  bool flown = false;        // the flight's element and title sit at their far place
  bool grown = false;        // the growing row is open
  int drops = 0;             // files taken by the drop target
  std::string heard;         // the last link or drop the stage answered, shown under it
  // The flying card's drawn box as its last report gave it (x, y, width, height), written by the
  // report and read by the stage's frame; none before the first.
  std::shared_ptr<std::optional<std::array<float, 4>>> rest = std::make_shared<std::optional<std::array<float, 4>>>();
  // The window's rewind tape, which the first flight starts, and how many places of the card it holds.
  std::shared_ptr<kivra::rewind::Rewind> tape;
  std::size_t taped = 0;
  std::optional<std::array<float, 4>> rest_shown;  // the report the stage last drew
  // The native surfaces' stage: a BGRA picture and a video-range NV12 one, pushed from memory.
  std::shared_ptr<kivra::native_surface::NativeSurface> bgra;
  std::shared_ptr<kivra::native_surface::NativeSurface> nv12;
};

// The stories under "Prototypes/Kivra/", in their order.
std::vector<kivra::playground::Story<KindStage>> stories();

}  // namespace tavrin::kivra_ui::stories::kind_stories

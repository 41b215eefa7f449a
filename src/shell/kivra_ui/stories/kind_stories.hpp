#pragma once
// The framework's own stories: the kinds of Kivra that no pane of the window needs yet, each
// family on a small stage of its own (flights with the rewind tape, growth with sticky rows and
// fades, cached layers, selection across virtual rows, drags and drops, run text with its
// decorations, chips and links, native surfaces, a video clip with its poster, and the recorder).
// A preview: what their presses and drops change is the story's own state, never the app's.

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kivra/playground/story.hpp"
#include "kivra/native_surface/native_surface.hpp"
#include "kivra/recorder/shared.hpp"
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
  // The video stage: the clip's surface, whether it was set playing, and the lines the stage last
  // drew (the player's status, and how many of its frames the renderer has reported).
  std::shared_ptr<kivra::native_surface::NativeSurface> clip;
  bool played = false;
  std::string clip_line;
  std::string timing_line;
  // The recorder stage: the recording its "r" started, and the line it last drew of it.
  std::shared_ptr<kivra::recorder::Shared> recorder;
  std::string recorder_line;
  float level = 0;
};

// The video stage's clip: two seconds of known colours (red, then green from 0.5 s, then blue from
// 1 s), made when the tree is built; an empty path in a build without it.
std::filesystem::path story_clip();
// The file the recorder stage writes, in the temporary folder.
std::filesystem::path story_recording();

// The stories under "Prototypes/Kivra/", in their order.
std::vector<kivra::playground::Story<KindStage>> stories();

}  // namespace tavrin::kivra_ui::stories::kind_stories

#pragma once
// The capture capsule's stories: the capsule drawn on the playground's stage in one of its phases
// (choosing a target, recording, copied), its model put straight into that phase. A preview: its
// presses move the story's own model and reach no capture.

#include <vector>

#include "kivra/playground/story.hpp"
#include "kivra_ui/capture_capsule/capsule.hpp"

namespace tavrin::kivra_ui::inline stories::capsule_stories {

// The stories under "Prototypes/Capture capsule/", choosing first.
std::vector<kivra::playground::Story<capture_capsule::CapsuleScene>> stories();

}  // namespace tavrin::kivra_ui::stories::capsule_stories

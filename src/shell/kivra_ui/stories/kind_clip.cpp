#include "kivra_ui/stories/kind_stories.hpp"

namespace tavrin::kivra_ui::kind_stories {

std::filesystem::path story_clip() {
  // The clip is made in the developer's build folder; a build without it shows the stage's
  // failure placeholder and says why.
#ifdef TAVRIN_KIND_CLIP
  return TAVRIN_KIND_CLIP;
#else
  return {};
#endif
}

}  // namespace tavrin::kivra_ui::kind_stories

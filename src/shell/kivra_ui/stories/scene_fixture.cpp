#include "kivra_ui/stories/scenes.hpp"

namespace tavrin::kivra_ui::scenes {

std::filesystem::path mic_level_sample() {
  // The recording lives in the developer's source tree; a build without the tree shows the
  // scene without samples.
#ifdef TAVRIN_MIC_LEVEL_SAMPLE
  return TAVRIN_MIC_LEVEL_SAMPLE;
#else
  return {};
#endif
}

}  // namespace tavrin::kivra_ui::scenes

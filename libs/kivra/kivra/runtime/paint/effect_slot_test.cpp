// An element's effect slot and backdrop blur as its builder sets them, through the headless
// harness: the paint build draws the slot after the box with the slot's values, inside a layer
// when the element is translucent, and the blur before the box.

#include <gtest/gtest.h>

#include <algorithm>

#include "kivra/el/effect.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"

namespace kivra::runtime::effect_slot {
namespace {

struct Panel {
  float opacity = 1.0F;
};

el::El panel_view(Panel& s) {
  el::effect::EffectSlot slot;
  slot.amount = 2.0F;
  slot.params[0] = 0.25F;
  slot.flag = true;
  return el::group().child(el::group()
                               .key("panel")
                               .size(100, 40)
                               .bg(color::Color{0.2F, 0.3F, 0.4F, 1.0F})
                               .opacity(s.opacity)
                               .backdrop_blur(12.0F)
                               .effect_slot(slot));
}

TEST(EffectSlot, TheBuildersSlotAndBlurArePaintedAroundTheBox) {
  for (const float opacity : {1.0F, 0.5F}) {
    testing::Harness<Panel> h(Panel{opacity}, panel_view);
    h.advance(0.0);
    const auto& draws = h.runtime().paint().display.draws;
    const auto kind_at = [&](float kind) {
      return std::ranges::find_if(draws, [&](const render::Instance& d) { return d.params[1] == kind; });
    };
    const auto slot = kind_at(12.0F);
    const auto blur = kind_at(13.0F);
    ASSERT_NE(slot, draws.end()) << opacity << ": the slot is painted";
    ASSERT_NE(blur, draws.end()) << opacity << ": the blur is painted";
    EXPECT_EQ(slot->params[0], 1.0F) << "the flag";
    EXPECT_FLOAT_EQ(slot->params[2], 2.0F * slot->params[3]) << "the amount at the scale";
    EXPECT_EQ(slot->uv[0], 0.25F);
    EXPECT_LT(blur - draws.begin(), slot - draws.begin()) << "the blur comes first";
    const bool layered = slot != draws.begin() && std::prev(slot)->params[1] == 8.0F;
    EXPECT_EQ(layered, opacity < 1.0F) << opacity << ": a translucent slot composites in a layer";
  }
}

}  // namespace
}  // namespace kivra::runtime::effect_slot

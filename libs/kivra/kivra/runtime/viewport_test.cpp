#include "kivra/runtime/viewport.hpp"

#include <gtest/gtest.h>

#include "kivra/testing/harness.hpp"
#include "kivra/text/text_system.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;
using testing::Recording;

el::El label(Recording&) { return el::group().child(el::text("Sized").key("label")); }

struct Sized {
  Harness<Recording> h{Recording{}, label};
  Sized() {
    h.runtime().text =
        std::make_shared<text::TextSystem>(std::span<const text::FontData>{}, text::families::Pair{"Inter", "Inter"});
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    (void)set_viewport(r, 300, 200, 1);
    h.advance(0.0);
  }
  RuntimeCore& r() { return h.runtime(); }
  std::size_t glyphs() { return r().text->glyph_atlas().glyphs.size(); }
};

TEST(Viewport, UnchangedValuesReportNoChangeAndKeepTheGlyphs) {
  Sized s;
  ASSERT_GT(s.glyphs(), 0U) << "the label's glyphs are in the atlas";
  s.r().needs_relayout = false;
  EXPECT_FALSE(set_viewport(s.r(), 300, 200, 1));
  EXPECT_FALSE(s.r().needs_relayout);
  EXPECT_GT(s.glyphs(), 0U);

  EXPECT_TRUE(set_viewport(s.r(), 320, 200, 1)) << "a new width";
  EXPECT_TRUE(s.r().needs_relayout);
  EXPECT_EQ(s.r().width, 320);
  EXPECT_GT(s.glyphs(), 0U) << "the same scale keeps the glyph images";

  EXPECT_TRUE(set_viewport(s.r(), 320, 200, 2)) << "a new scale";
  EXPECT_EQ(s.glyphs(), 0U) << "glyphs of the old scale are made again";
  EXPECT_EQ(s.r().pixel_scale, 2);
}

TEST(Viewport, WithContentFitAHeightOnlyChangeIsStoredButNotReported) {
  Sized s;
  s.r().needs_relayout = false;
  EXPECT_FALSE(set_viewport(s.r(), 300, 260, 1, true));
  EXPECT_EQ(s.r().height, 260);
  EXPECT_FALSE(s.r().needs_relayout);
  EXPECT_TRUE(set_viewport(s.r(), 310, 260, 1, true)) << "the width still counts";
}

}  // namespace
}  // namespace kivra::runtime

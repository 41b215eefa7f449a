#include "kivra/runtime/window/viewport.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "kivra/testing/harness.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;
using testing::Recording;

el::El label(Recording&) { return el::group().child(el::text("Sized").key("label")); }

struct Sized {
  Harness<Recording> h{Recording{}, label};
  Sized() {
    h.runtime().set_text_system(
        std::make_shared<text::TextSystem>(std::span<const text::FontData>{}, text::families::Pair{"Inter", "Inter"}));
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    (void)set_viewport(r, 300, 200, 1);
    h.advance(0.0);
  }
  RuntimeCore& r() { return h.runtime(); }
  std::size_t glyphs() { return r().layout().text->glyph_atlas().glyphs.size(); }
};

TEST(Viewport, UnchangedValuesReportNoChangeAndKeepTheGlyphs) {
  Sized s;
  ASSERT_GT(s.glyphs(), 0U) << "the label's glyphs are in the atlas";
  test_access(s.r()).frame().needs_relayout = false;
  EXPECT_FALSE(set_viewport(s.r(), 300, 200, 1));
  EXPECT_FALSE(s.r().frame().needs_relayout);
  EXPECT_GT(s.glyphs(), 0U);

  EXPECT_TRUE(set_viewport(s.r(), 320, 200, 1)) << "a new width";
  EXPECT_TRUE(s.r().frame().needs_relayout);
  EXPECT_EQ(s.r().window().width, 320);
  EXPECT_GT(s.glyphs(), 0U) << "the same scale keeps the glyph images";

  EXPECT_TRUE(set_viewport(s.r(), 320, 200, 2)) << "a new scale";
  EXPECT_EQ(s.glyphs(), 0U) << "glyphs of the old scale are made again";
  EXPECT_EQ(s.r().window().pixel_scale, 2);
}

TEST(Viewport, WithContentFitAHeightOnlyChangeIsStoredButNotReported) {
  Sized s;
  test_access(s.r()).frame().needs_relayout = false;
  EXPECT_FALSE(set_viewport(s.r(), 300, 260, 1, true));
  EXPECT_EQ(s.r().window().height, 260);
  EXPECT_FALSE(s.r().frame().needs_relayout);
  EXPECT_TRUE(set_viewport(s.r(), 310, 260, 1, true)) << "the width still counts";
}

TEST(Viewport, AWindowsOwnResizeReleasesTheLockedHeightOnlyBeyondHalfAPoint) {
  struct Row {
    const char* name;
    bool content_fit;
    std::optional<float> locked;
    float height;
    bool released;
  };
  const Row rows[] = {
      {"within half a point of the locked height", true, 200.4F, 200, false},
      {"more than half a point from it", true, 200.6F, 200, true},
      {"without a locked height, against the viewport's", true, std::nullopt, 200.4F, false},
      {"a new height without a locked one", true, std::nullopt, 260, true},
      {"without content fit nothing is locked", false, 180, 260, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Sized s;
    s.r().lock_height(row.locked);
    test_access(s.r()).frame().needs_relayout = false;
    (void)resize_from_window(s.r(), 300, row.height, 1, row.content_fit);
    EXPECT_EQ(s.r().window().locked_height.has_value(), row.locked.has_value() && !row.released);
    if (row.content_fit) {
      EXPECT_EQ(s.r().frame().needs_relayout, row.released) << "released: laid out at the window's height";
    }
    EXPECT_EQ(s.r().window().height, row.height);
  }
}

}  // namespace
}  // namespace kivra::runtime

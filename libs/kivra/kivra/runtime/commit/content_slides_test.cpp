// Content slides across a commit: a row of a growth list whose content sits at its bottom opens;
// the content stays where it showed and slides down with the row's growth until it lands where
// layout put it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivra/testing/harness.hpp"

namespace kivra::runtime {
namespace {

constexpr float kSlideListWidth = 200.0F;

struct SlideList {
  float room = 0.0F;  // space above the first row's content
  bool growth = true;
};

el::El slide_list_view(SlideList& s) {
  el::El content = el::group().key("content").w(kSlideListWidth).h(10).bg({1, 1, 0, 1});
  el::El first = el::group().key("row0").w(kSlideListWidth).h(s.room + 10).column().pt(s.room).bg({1, 0, 0, 1});
  first.style.set_flex_shrink(0.0F);
  el::El second = el::group().key("row1").w(kSlideListWidth).h(20).bg({0, 1, 0, 1});
  second.style.set_flex_shrink(0.0F);
  el::El list = el::group().key("rows").w(kSlideListWidth).column();
  if (s.growth) list = std::move(list).growth(el::GrowthSpec{0, 0.3F, 0.0F, {}});
  list.style.set_flex_shrink(0.0F);
  std::vector<el::El> rows;
  rows.push_back(std::move(first).child(std::move(content)));
  rows.push_back(std::move(second));
  el::El scroll = el::group().key("view").w(kSlideListWidth).h(100).column().scroll_y().child(std::move(list).children(std::move(rows)));
  return el::group().size(kSlideListWidth, 100).column().child(std::move(scroll));
}

struct SlidingRows {
  testing::Harness<SlideList> h;
  explicit SlidingRows(SlideList s = {}) : h(std::move(s), slide_list_view, 200, 100) { h.advance(0.0); }
  RuntimeCore& r() { return h.runtime(); }
  std::uint32_t at(const std::string& path) { return *r().find_path(path); }
  const types::Stack& stack() { return r().growth().stacks.at(r().arena().nodes[at("view/rows")].id); }
  const growth::GrowTrack& row() { return r().growth().row_tracks.at(r().arena().nodes[at("view/rows/row0")].id.value); }
  float drawn_top(const std::string& path) { return r().paint().paint_scratch.screen[at(path)][1]; }
  void open(float room) {
    h.state().room = room;
    r().request_rebuild();
    h.advance(0.0);
  }
  void settle() {
    for (int k = 0; k < 240 && (!row().at_rest() || !stack().slides.empty()); ++k) h.advance(1.0 / 60.0);
    // The scene's own layout moves settle within a second.
    for (int k = 0; k < 60; ++k) h.advance(1.0 / 60.0);
  }
};

TEST(ContentSlidesAtCommit, ContentThatMovesInsideAnOpeningRowSlidesThereWithTheRowAndLands) {
  SlidingRows g;
  const float content_before = g.drawn_top("view/rows/row0/content");
  EXPECT_TRUE(g.stack().slides.empty());
  g.open(30.0F);
  const types::NodeId row = g.r().arena().nodes[g.at("view/rows/row0")].id;
  ASSERT_EQ(g.stack().slides.slides.size(), 1U);
  const content_slide::Slide& slide = g.stack().slides.slides[0];
  EXPECT_EQ(slide.owner, row.value);
  EXPECT_EQ(slide.content_id, row.value);
  EXPECT_FLOAT_EQ(slide.offset, -30.0F) << "the content moved 30 down inside its row";
  EXPECT_EQ(slide.following, 1U);
  EXPECT_TRUE(g.r().motion().slide_handoffs.empty());

  // The commit's frame draws the content where it was; then it moves down with the row's growth,
  // never past where layout put it, and its row's top stays put.
  EXPECT_NEAR(g.drawn_top("view/rows/row0/content"), content_before, 0.5F);
  const float row_top = g.drawn_top("view/rows/row0");
  float last = content_before;
  for (int frame = 0; frame < 4; ++frame) {
    g.h.advance(1.0 / 60.0);
    const float shown = g.drawn_top("view/rows/row0/content");
    const float grown = g.row().current - 10.0F;
    ASSERT_LT(g.row().current, 40.0F) << "still opening";
    EXPECT_GE(shown, last);
    EXPECT_LT(shown, content_before + 30.0F);
    // While tied to the row, the content has come down by as much as the row grew.
    EXPECT_NEAR(shown, content_before + grown, 1.0F);
    EXPECT_FLOAT_EQ(g.drawn_top("view/rows/row0"), row_top);
    last = shown;
  }
  g.settle();
  EXPECT_TRUE(g.stack().slides.empty()) << "the slide ends once it rests";
  EXPECT_FALSE(g.stack().moving);
  EXPECT_FLOAT_EQ(g.drawn_top("view/rows/row0/content"), content_before + 30.0F);
  EXPECT_FLOAT_EQ(g.drawn_top("view/rows/row0/content"), g.r().arena().nodes[g.at("view/rows/row0/content")].box.y0);
}

TEST(ContentSlidesAtCommit, ASlideStartsOnlyWhereTheRowsGrowthCanCarryTheContent) {
  // Outside a growth list the scene's layout move carries the content; a snapping commit and a
  // move too small to see start none either.
  struct Case {
    const char* name;
    bool growth;
    float room;
    bool snap;
  };
  for (const Case c : {Case{"no growth list", false, 30.0F, false}, Case{"a snapping commit", true, 30.0F, true},
                       Case{"a 64th of a point", true, 1.0F / 64.0F, false}}) {
    SlidingRows g(SlideList{0.0F, c.growth});
    if (c.snap) g.r().set_reduced_motion(true);
    g.open(c.room);
    const auto stack = g.r().growth().stacks.find(g.r().arena().nodes[g.at("view/rows")].id);
    EXPECT_TRUE(stack == g.r().growth().stacks.end() || stack->second.slides.empty()) << c.name;
  }
}

TEST(ContentSlidesAtCommit, ARowThatClosesLetsItsContentSlideUpAndARowThatGoesTakesItsSlides) {
  SlidingRows g(SlideList{30.0F, true});
  const float content_before = g.drawn_top("view/rows/row0/content");
  g.open(0.0F);
  ASSERT_EQ(g.stack().slides.slides.size(), 1U);
  EXPECT_FLOAT_EQ(g.stack().slides.slides[0].offset, 30.0F);
  EXPECT_NEAR(g.drawn_top("view/rows/row0/content"), content_before, 0.5F);
  g.h.advance(1.0 / 60.0);
  EXPECT_LT(g.drawn_top("view/rows/row0/content"), content_before);
  // A new height lands the row's slide: the content is drawn where layout puts it.
  g.open(10.0F);
  EXPECT_TRUE(std::ranges::none_of(g.stack().slides.slides, [](const content_slide::Slide& s) { return s.offset > 25.0F; }));
  g.settle();
  EXPECT_TRUE(g.stack().slides.empty());
  EXPECT_FLOAT_EQ(g.drawn_top("view/rows/row0/content"), g.r().arena().nodes[g.at("view/rows/row0/content")].box.y0);
}

}  // namespace
}  // namespace kivra::runtime

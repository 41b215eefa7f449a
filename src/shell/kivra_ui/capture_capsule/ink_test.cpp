#include "kivra_ui/capture_capsule/ink.hpp"

#include <gtest/gtest.h>

#include "capture_host/pen_and_ink.hpp"
#include "kivra/edit/keys.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/states.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/testing/harness.hpp"
#include "platform/png_image.hpp"

namespace {

using namespace ::tavrin::kivra_ui::capture_capsule::ink;

TEST(InkView, StrokesArePenLinesAndAOnePointStrokeIsAnUnclampedDot) {
  const auto dot = stroke_segments(InkStroke{{{10, 20, 2}}, 1});
  ASSERT_EQ(dot.size(), 1U);
  EXPECT_FLOAT_EQ(dot[0].width, 9);
  EXPECT_EQ(dot[0].from, dot[0].to);
  const auto line = stroke_segments(InkStroke{{{0, 0, 2}, {10, 0, 0.1F}}, 1});
  ASSERT_EQ(line.size(), 1U);
  EXPECT_FLOAT_EQ(line[0].width, (1.15F * 4.5F + 0.55F * 4.5F) / 2);
}

TEST(InkView, TrailsTaperWithTheirLifeAndFadedOnesDrawNothing) {
  const auto glow = [](float t) { return (0.72F * t + 0.28F) * 6.2F; };
  const std::vector<std::vector<std::array<float, 3>>> faded{{{0, 0, 0.002F}, {5, 5, 0.001F}, {9, 9, 0}}};
  EXPECT_TRUE(trail_segments(faded, glow).empty());
  EXPECT_FALSE(trail_canvas(faded, glow, *kivra::color::hex("#ff2930"), 12));
  const std::vector<std::vector<std::array<float, 3>>> bright{{{0, 0, 2}, {5, 5, 2}}};
  const auto segments = trail_segments(bright, glow);
  ASSERT_EQ(segments.size(), 1U);
  EXPECT_FLOAT_EQ(segments[0].width, 14.632F);
}

struct Ink {
  std::shared_ptr<tavrin::capture_host::PenAndInk> pen_and_ink = std::make_shared<tavrin::capture_host::PenAndInk>();
  kivra::testing::Harness<InkScene> harness;
  explicit Ink(InkScene scene)
      : harness(std::move(scene), [shared = pen_and_ink](InkScene& s) { return view(s, shared); }, 1440, 900) {}
};

TEST(InkView, ThePenAloneShowsItsCursorOverTheDisplayAndEscapeSwitchesItOff) {
  Ink ink(InkScene{{}, {}, {1440, 900}, std::nullopt, 0, true});
  ink.harness.advance(1.0 / 60);
  auto& r = ink.harness.runtime();
  // The window's root is its first node.
  ASSERT_FALSE(r.arena().nodes.empty());
  EXPECT_FLOAT_EQ(r.layout().layouts[0].absolute.x1, 1440);
  EXPECT_EQ(r.arena().nodes.size(), 1U) << "the root alone";
  EXPECT_TRUE(r.takes_pointer(0)) << "the pen catches the pointer";
  const auto png = pen_cursor_png();
  const auto decoded = ::platform::png::decode_stripped(png, 1 << 20);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->image.width, 64U);

  auto& pen = ink.pen_and_ink->pen;
  pen.set_pen(true);
  namespace ink_view = ::tavrin::kivra_ui::capture_capsule::ink;  // not the capture host's own
  EXPECT_TRUE(ink_view::pen_off(*ink.pen_and_ink));
  EXPECT_FALSE(pen.pen());
  EXPECT_FALSE(ink_view::pen_off(*ink.pen_and_ink)) << "with the pen off, Escape is not the ink's";

  // The surface's key handler as the view attaches it: Escape is used exactly when the ink
  // cancel says so; another key never asks it (the pen stays on).
  InkScene scene{{}, {}, {1440, 900}, std::nullopt, 0, true};
  const kivra::el::El built = view(scene, ink.pen_and_ink);
  ASSERT_TRUE(built.focus_part && built.focus_part->on_key);
  kivra::states::States states(scene);
  kivra::edit::keys::KeyEvent escape;
  escape.value.kind = kivra::edit::keys::Key::Kind::escape;
  kivra::edit::keys::KeyEvent letter;
  letter.key = "a";
  letter.value.text = "a";
  struct Case {
    const char* name;
    const kivra::edit::keys::KeyEvent* key;
    bool pen_before, used, pen_after;
  };
  for (const Case& c : {Case{"Escape with the pen on", &escape, true, true, false},
                        Case{"Escape with the pen off", &escape, false, false, false},
                        Case{"another key with the pen on", &letter, true, false, true}}) {
    pen.set_pen(c.pen_before);
    kivra::el::tx::Tx tx;
    EXPECT_EQ((*built.focus_part->on_key)(states, *c.key, tx), c.used) << c.name;
    EXPECT_EQ(pen.pen(), c.pen_after) << c.name;
  }
}

TEST(InkView, TheEdgeGlowFollowsItsStrengthAndTheHeadIsASmallDot) {
  Ink ink(InkScene{{InkStroke{{{100, 100, 1}}, 0}}, {}, {1440, 900}, std::array<float, 2>{50, 60}, 0.5F, false});
  ink.harness.advance(1.0 / 60);
  auto& r = ink.harness.runtime();
  EXPECT_FALSE(r.takes_pointer(0)) << "without the pen the pointer passes";
  EXPECT_TRUE(r.find_keyed("edge-glow"));
  EXPECT_TRUE(r.find_keyed("stroke0")) << "a stroke faded to 0 is still built";
  const auto head = r.find_keyed("head");
  ASSERT_TRUE(head);
  EXPECT_FLOAT_EQ(r.layout().layouts[*head].absolute.x0, 48);
  EXPECT_FLOAT_EQ(r.layout().layouts[*head].absolute.y1, 62);
  const auto built = view(ink.harness.state(), ink.pen_and_ink);
  ASSERT_FALSE(built.kids.empty());
  EXPECT_FLOAT_EQ(built.kids[0].visual.opacity, 0.225F);
  EXPECT_FLOAT_EQ(built.kids[0].visual.blur, 14);
}

}  // namespace

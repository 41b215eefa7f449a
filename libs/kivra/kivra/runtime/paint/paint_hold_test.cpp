#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "kivra/runtime/paint/steps.hpp"
#include "kivra/runtime/window/viewport.hpp"
#include "kivra/runtime/nodes/steps.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;

struct Still {
  float shade = 0.2F;
};

// A box that colours on hover, a scrolling list of rows and a label.
el::El still_window(Still& s) {
  std::vector<el::El> rows;
  for (int i = 0; i < 40; ++i) {
    el::El row = el::group().key("row" + std::to_string(i)).h(20).bg({s.shade, 0.3F, 0.4F, 1});
    row.style.set_flex_shrink(0.0F);
    rows.push_back(std::move(row));
  }
  return el::group()
      .column()
      .child(el::group().key("button").size(80, 30).bg({0, 0, 1, 1}).hover_bg({0, 1, 0, 1}).on_press({}))
      .child(el::group().key("list").column().w_full().h(200).scroll_y().children(std::move(rows)))
      .child(el::text("Label").key("label"));
}

bool same_draws(const std::vector<render::Instance>& a, const std::vector<render::Instance>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(render::Instance)) == 0);
}

// A window built and stepped until nothing moves.
struct Settled {
  Harness<Still> h{Still{}, still_window};
  Settled() {
    h.advance(0.0);
    for (int i = 0; i < 4; ++i) h.advance(0.5);
  }
  RuntimeCore& r() { return h.runtime(); }
  // What a paint of the window as it stands now draws, leaving the runtime's own list as it was.
  std::vector<render::Instance> fresh_draws() {
    r().build_exit_mask();
    r().build_paint();
    test_access(r()).paint().invalidate_exit_mask();
    return r().draw_list();
  }
};

TEST(PaintHold, AStillWindowKeepsItsLastPaintAndItIsTheOneAFreshPaintMakes) {
  Settled s;
  const std::uint64_t paints = s.r().frame().paint_builds;
  const std::vector<render::Instance> before = s.r().draw_list();
  for (int i = 0; i < 5; ++i) s.h.advance(1.0 / 60.0);
  EXPECT_EQ(s.r().frame().paint_builds, paints) << "no frame walked the nodes again";
  EXPECT_GE(s.r().paint().paints_held, 5U);
  EXPECT_TRUE(same_draws(before, s.r().draw_list()));
  EXPECT_TRUE(same_draws(before, s.fresh_draws())) << "the kept list is what paint would draw now";
  EXPECT_FALSE(s.r().paint().display.hits.empty()) << "the regions stay for input";
}

// Every change a still window can meet between frames is painted in the frame that follows, and
// that frame's list is the one a fresh paint makes.
TEST(PaintHold, EachChangeIsPaintedInTheNextFrame) {
  struct Case {
    const char* name;
    std::function<void(Settled&)> change;
  };
  const Case cases[] = {
      {"a state change the view reads", [](Settled& s) { s.h.with_tx([](Still& st, el::tx::Tx&) { st.shade = 0.9F; }); }},
      {"the pointer over the hover-coloured box", [](Settled& s) { s.h.move(10, 10); }},
      {"hover set without a request", [](Settled& s) { test_access(s.r()).hover().hovered_paths.push_back("button"); }},
      {"the list scrolled by its offset", [](Settled& s) {
         for (auto& [id, st] : test_access(s.r()).scrolling().scrolls) st.y = 37.0;
       }},
      {"a new size", [](Settled& s) { set_viewport(s.r(), 300.0F, 250.0F, s.r().window().pixel_scale, false); }},
      {"a new pixel scale", [](Settled& s) { set_viewport(s.r(), s.r().window().width, s.r().window().height, 2.0F, false); }},
      {"the window's look", [](Settled& s) { s.r().set_appearance(theme::Appearance::dark); }},
  };
  for (const Case& c : cases) {
    Settled s;
    const std::vector<render::Instance> before = s.r().draw_list();
    const std::uint64_t paints = s.r().frame().paint_builds;
    c.change(s);
    s.h.advance(1.0 / 60.0);
    EXPECT_GT(s.r().frame().paint_builds, paints) << c.name;
    EXPECT_TRUE(same_draws(s.r().draw_list(), s.fresh_draws())) << c.name;
  }
}

TEST(PaintHold, AChangedStateDrawsItsNewColourAfterHeldFrames) {
  Settled s;
  for (int i = 0; i < 3; ++i) s.h.advance(1.0 / 60.0);
  const std::vector<render::Instance> still = s.r().draw_list();
  s.h.with_tx([](Still& st, el::tx::Tx&) { st.shade = 0.9F; });
  s.h.advance(1.0 / 60.0);
  EXPECT_FALSE(same_draws(still, s.r().draw_list())) << "the rows' new colour shows";
}

// The exit mask kept while no node leaves answers again once one begins to leave, though the
// arena did not change.
TEST(PaintHold, TheKeptExitMaskSeesANodeThatBeginsToLeave) {
  Settled s;
  RuntimeCore& r = s.r();
  const std::uint32_t row = *r.find_path("list/row3");
  r.build_exit_mask();
  EXPECT_FALSE(NodeSteps::is_exiting(r, row));
  test_access(r).paint().invalidate_exit_mask();
  test_access(r).motion().scene.hold_leaving(test_access(r).arena().nodes[row].id);
  r.build_exit_mask();
  EXPECT_TRUE(NodeSteps::is_exiting(r, row));
  test_access(r).paint().invalidate_exit_mask();
}

}  // namespace
}  // namespace kivra::runtime

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kivra/runtime/window/viewport.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime::kept_commit_test {
namespace {

using testing::Harness;

struct Rows {
  float shade = 0.2F;
  int first = 0;  // the number of the first row
  int count = 30;
  float height = 20.0F;
  std::string prefix = "row";
  std::string label;  // a text under the rows while not empty
  float shadow_red = 1.0F;  // the red of the box's shadow
};

// A box that colours on hover, with a shadow (a part each build makes anew), over a scrolling list of
// rows, with no handler and no text, so that a build of it is the committed tree over again while
// the state stands.
el::El rows_window(Rows& s) {
  std::vector<el::El> rows;
  for (int i = s.first; i < s.first + s.count; ++i) {
    const float blue = static_cast<float>((i + 10) % 7) / 7.0F;  // neighbours differ
    el::El row = el::group().key(s.prefix + std::to_string(i)).h(s.height).bg({s.shade, 0.3F, blue, 1});
    row.style.set_flex_shrink(0.0F);
    rows.push_back(std::move(row));
  }
  el::El root = el::group()
                    .column()
                    .child(el::group().key("box").size(80, 30).bg({0, 0, 1, 1}).hover_bg({0, 1, 0, 1}).shadow({s.shadow_red, 0, 0, 0.5F}, 2, 4))
                    .child(el::group().key("list").column().w_full().h(200).scroll_y().children(std::move(rows)));
  if (!s.label.empty()) std::move(root).child(el::text(s.label).key("label"));
  return root;
}

bool same_draws(const std::vector<render::Instance>& a, const std::vector<render::Instance>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(render::Instance)) == 0);
}

// A window built and stepped until nothing moves.
struct Settled {
  Harness<Rows> h{Rows{}, rows_window};
  Settled() {
    h.advance(0.0);
    for (int i = 0; i < 4; ++i) h.advance(0.5);
  }
  RuntimeCore& r() { return h.runtime(); }
  // A turn that builds the view again with nothing changed.
  void rebuild_turn() {
    r().request_rebuild();
    h.advance(1.0 / 60.0);
  }
  // What a paint of the window as it stands now draws, leaving the runtime's own list as it was.
  std::vector<render::Instance> fresh_draws() {
    r().build_exit_mask();
    r().build_paint();
    test_access(r()).paint().invalidate_exit_mask();
    return r().draw_list();
  }
};

TEST(KeptCommit, ABuildOfTheCommittedTreeIsNotCommittedAndItsFrameKeepsTheFreshPaint) {
  Settled s;
  const std::uint64_t commits = s.r().arena().commit_count;
  const std::uint64_t kept = s.r().commit().kept_builds;
  const std::uint64_t paints = s.r().frame().paint_builds;
  const std::vector<render::Instance> before = s.r().draw_list();
  for (int i = 0; i < 3; ++i) s.rebuild_turn();
  EXPECT_EQ(s.r().commit().kept_builds, kept + 3);
  EXPECT_EQ(s.r().arena().commit_count, commits) << "no commit made";
  EXPECT_FALSE(s.r().frame().needs_rebuild) << "nothing waits for a build";
  EXPECT_EQ(s.r().frame().paint_builds, paints) << "the last paint stands";
  EXPECT_TRUE(same_draws(before, s.r().draw_list()));
  EXPECT_TRUE(same_draws(s.r().draw_list(), s.fresh_draws())) << "the kept list is what paint would draw now";

  // With keeping off, the same build is committed.
  test_access(s.r()).commit().keep_unchanged_builds = false;
  s.rebuild_turn();
  EXPECT_EQ(s.r().arena().commit_count, commits + 1);
  EXPECT_TRUE(same_draws(before, s.r().draw_list()));
}

// After turns whose builds were kept, each kind of change is committed or painted in the frame
// that follows, and that frame's list is the one a fresh paint makes.
TEST(KeptCommit, EachChangeAfterKeptBuildsIsPaintedAsAFreshPaintDrawsIt) {
  struct Case {
    const char* name;
    std::function<void(Settled&)> change;
    bool commits;
    bool shows = true;  // the frame differs from the one before
  };
  const auto state = [](std::function<void(Rows&)> f) {
    return [f](Settled& s) { s.h.with_tx([&](Rows& r, el::tx::Tx&) { f(r); }); };
  };
  const Case cases[] = {
      {"the rows' colour", state([](Rows& r) { r.shade = 0.9F; }), true},
      {"the rows' height", state([](Rows& r) { r.height = 24.0F; }), true},
      {"the box's shadow", state([](Rows& r) { r.shadow_red = 0.0F; }), true},
      {"a row added at the top", state([](Rows& r) {
         --r.first;
         ++r.count;
       }), true},
      {"the top row removed", state([](Rows& r) {
         ++r.first;
         --r.count;
       }), true},
      {"the rows' keys", state([](Rows& r) { r.prefix = "line"; }), true, false},
      {"a text shown", state([](Rows& r) { r.label = "Words"; }), true, false},
      {"the window's size", [](Settled& s) { set_viewport(s.r(), 300.0F, 250.0F, s.r().window().pixel_scale, false); }, true},
      {"the list scrolled", [](Settled& s) {
         for (auto& [id, st] : test_access(s.r()).scrolling().scrolls) st.y = 37.0;
       }, false},
      {"the pointer over the hover-coloured box", [](Settled& s) { s.h.move(10, 10); }, false},
  };
  for (const Case& c : cases) {
    Settled s;
    s.rebuild_turn();
    s.rebuild_turn();
    ASSERT_GE(s.r().commit().kept_builds, 2U) << c.name;
    const std::uint64_t commits = s.r().arena().commit_count;
    const std::uint64_t paints = s.r().frame().paint_builds;
    const std::vector<render::Instance> before = s.r().draw_list();
    c.change(s);
    s.rebuild_turn();
    for (int i = 0; i < 4; ++i) s.h.advance(0.5);
    EXPECT_EQ(s.r().arena().commit_count > commits, c.commits) << c.name;
    EXPECT_GT(s.r().frame().paint_builds, paints) << c.name;
    if (c.shows) EXPECT_FALSE(same_draws(before, s.r().draw_list())) << c.name << ": the change shows";
    EXPECT_TRUE(same_draws(s.r().draw_list(), s.fresh_draws())) << c.name;
  }
}

struct Taps {
  int generation = 0;
  std::vector<int> heard;
};

// A button whose handler notes the generation of the build that made it.
el::El taps_window(Taps& t) {
  const int generation = t.generation;
  return el::group().column().child(el::group().key("button").size(80, 30).bg({0, 0, 1, 1}).on_press(
      el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
          [generation](states::States& states, el::tx::Tx&) { states.get<Taps>().heard.push_back(generation); })));
}

// A build whose only difference is a handler made anew is committed: a press runs the handler of
// the latest build, never one a kept tree held on to.
TEST(KeptCommit, APressRunsTheHandlerOfTheLatestBuild) {
  Harness<Taps> h{Taps{}, taps_window};
  h.advance(0.0);
  h.advance(0.5);
  for (int generation = 1; generation <= 2; ++generation) {
    h.with_tx([generation](Taps& t, el::tx::Tx&) { t.generation = generation; });
    h.advance(1.0 / 60.0);
    h.click("button");
    h.advance(1.0 / 60.0);
    ASSERT_FALSE(h.state().heard.empty());
    EXPECT_EQ(h.state().heard.back(), generation);
  }
}

}  // namespace
}  // namespace kivra::runtime::kept_commit_test

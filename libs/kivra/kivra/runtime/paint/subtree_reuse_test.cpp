#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kivra/el/memo.hpp"
#include "kivra/runtime/listing/elements_kept.hpp"
#include "kivra/runtime/window/viewport.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime::subtree_reuse_test {
namespace {

struct Rows {
  int first = 0;
  int count = 12;
  int nudged = 0;             // row 0's words change with it, so that each turn commits
  std::string own = "Row 5";  // the words of row 5
  float head = 20.0F;         // the height of the box above the list
  float pad = 0.0F;           // the list's padding: its rows' offset
  float list_height = 200.0F;
  float opacity = 1.0F;
  int skipped = -1;  // a row left out
  int tall = -1;     // a row 30 points high in place of 20
  int swapped = -1;  // a row placed after the one that follows it
  bool quiet = false;  // each row's mark plain (no hover colour, press or help), and the list does not scroll
  bool tail = false;   // one more row after the list, beside it
  std::vector<int> tints;  // by row: a row with a tint other than 0 is built in a colour of its own
};

// The fill of row `i` built with `tint`.
color::Color row_fill(int i, int tint) { return {0.2F + static_cast<float>(tint % 4) / 8.0F, 0.3F, static_cast<float>(i % 7) / 7.0F, 1}; }

// A memoised row: its words, a mark that colours on hover and takes presses, and a help text.
el::El row(int i, const std::string& words, float height, bool quiet, int tint = 0) {
  el::El mark = el::group().key("mark").size(10, 10).bg({0, 0, 1, 1});
  if (!quiet) mark = std::move(mark).hover_bg({0, 1, 0, 1}).on_press({}).help("Mark");
  el::El r = el::group()
                 .key("row" + std::to_string(i))
                 .row()
                 .h(height)
                 .bg(row_fill(i, tint))
                 .child(el::text(words).key("words"))
                 .child(std::move(mark));
  r.style.set_flex_shrink(0.0F);
  return r;
}

el::El rows_window(Rows& s) {
  std::vector<el::El> rows;
  std::vector<int> order;
  for (int i = s.first; i < s.first + s.count; ++i) order.push_back(i);
  if (s.swapped >= s.first && s.swapped + 1 < s.first + s.count) std::swap(order[s.swapped - s.first], order[s.swapped + 1 - s.first]);
  for (const int i : order) {
    if (i == s.skipped) continue;
    const std::string words = i == 0 ? "Row 0 turn " + std::to_string(s.nudged) : i == 5 ? s.own : "Row " + std::to_string(i);
    const float height = i == s.tall ? 30.0F : 20.0F;
    const bool quiet = s.quiet;
    const int tint = i >= 0 && static_cast<std::size_t>(i) < s.tints.size() ? s.tints[static_cast<std::size_t>(i)] : 0;
    rows.push_back(el::memo("row" + std::to_string(i) + ":" + words + ":" + std::to_string(height) + (quiet ? ":quiet" : "") +
                                (tint != 0 ? ":tint" + std::to_string(tint) : ""),
                            [i, words, height, quiet, tint] { return row(i, words, height, quiet, tint); }));
  }
  el::El list = el::group().key("list").column().w_full().h(s.list_height).padding(s.pad).opacity(s.opacity);
  if (!s.quiet) list = std::move(list).scroll_y();
  list = std::move(list).children(std::move(rows));
  el::El window = el::group().column().child(el::group().key("head").w_full().h(s.head).bg({1, 1, 1, 1})).child(std::move(list));
  if (s.tail) window = std::move(window).child(el::memo("tail", [] { return row(99, "Tail", 20.0F, false); }));
  return window;
}

bool same_draws(const std::vector<render::Instance>& a, const std::vector<render::Instance>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(render::Instance)) == 0);
}

struct Window {
  Runtime<Rows> runtime;
  testing::HarnessCore h{runtime};
  explicit Window(bool quiet = false) : runtime(Rows{.quiet = quiet}, testing::text_config(), rows_window) {
    h.advance(0.0);
    settle();
  }
  RuntimeCore& r() { return runtime; }
  // The centre of the painted box of the node whose path ends in `tail`.
  std::array<float, 2> centre(const std::string& tail) {
    for (std::uint32_t i = 0; i < r().arena().nodes.size(); ++i) {
      const auto& path = test_access(r()).arena().nodes[i].path;
      if (path && path->size() >= tail.size() && path->compare(path->size() - tail.size(), tail.size(), tail) == 0) {
        const render::Vec4& b = test_access(r()).paint().paint_scratch.screen[i];
        return {b[0] + b[2] / 2.0F, b[1] + b[3] / 2.0F};
      }
    }
    ADD_FAILURE() << "no node " << tail;
    return {0.0F, 0.0F};
  }
  // The id of the node whose path ends in `tail`.
  types::NodeId id_of(const std::string& tail) {
    for (const types::Node& node : r().arena().nodes) {
      if (node.path && node.path->ends_with(tail)) return node.id;
    }
    ADD_FAILURE() << "no node " << tail;
    return {};
  }
  void settle() {
    for (int i = 0; i < 4; ++i) h.advance(0.5);
  }
  void change(const std::function<void(Rows&)>& f) {
    runtime.run_with_tx([&](states::States& st, el::tx::Tx&) {
      f(st.get<Rows>());
      return true;
    });
  }
  // A turn that changes row 0 alone.
  void nudge() {
    change([](Rows& s) { ++s.nudged; });
    h.advance(1.0 / 60.0);
  }
  // The list and regions a paint walking every node makes of the window as it stands; the next
  // paint walks every node again.
  struct Fresh {
    std::vector<render::Instance> draws;
    std::string text;
  };
  // What a node's children inherit and where it was drawn, as text.
  std::string scratch_text() {
    std::string out;
    const paint::Scratch& sc = test_access(r()).paint().paint_scratch;
    for (std::size_t i = 0; i < r().arena().nodes.size(); ++i) {
      const types::Inh& inh = test_access(r()).arena().inherited[i];
      for (const float v : {inh.clip.x0, inh.clip.y0, inh.clip.x1, inh.clip.y1, inh.offset_x, inh.offset_y, inh.opacity, inh.zoom,
                            sc.screen[i][0], sc.screen[i][1], sc.screen[i][2], sc.screen[i][3], sc.opacity[i]}) {
        out += std::to_string(v) + " ";
      }
      out += std::to_string(sc.visible[i]) + "\n";
    }
    return out;
  }
  Fresh fresh() {
    const std::vector<render::Instance> taken = r().draw_list();
    const std::string taken_text = h.display_text();
    const std::string taken_scratch = scratch_text();
    test_access(r()).paint().subtrees.enabled = false;
    r().build_exit_mask();
    r().build_paint();
    test_access(r()).paint().invalidate_exit_mask();
    test_access(r()).paint().subtrees.enabled = true;
    Fresh out{r().draw_list(), h.display_text()};
    EXPECT_TRUE(same_draws(taken, out.draws)) << "the records";
    EXPECT_EQ(taken_text, out.text) << "the records and regions";
    EXPECT_EQ(taken_scratch, scratch_text()) << "what the nodes hand down and where they were drawn";
    return out;
  }
};

TEST(SubtreeReuse, AnUnchangedMemoisedRowTakesItsRecordsOverAndTheListIsTheFreshOne) {
  Window w;
  w.nudge();
  w.nudge();
  const auto& kept = test_access(w.r()).paint().subtrees;
  // Row 0 is walked; the other eleven rows (three nodes each) are taken over, on the marks of
  // what the turn changed, their inputs not read again.
  EXPECT_EQ(kept.taken_spans, 11U);
  EXPECT_EQ(kept.taken_nodes, 33U);
  EXPECT_EQ(kept.taken_marked, 11U);
  ASSERT_GT(w.r().paint().paint_scratch.glyph_count, 0U) << "the rows' words are drawn";
  w.fresh();
  EXPECT_FALSE(w.r().paint().display.hits.empty());
  EXPECT_FALSE(w.r().paint().display.help.empty());
}

// Rows taken over one after the other are copied as one run; a run that ends inside a layer
// (the translucent list) is copied before the layer closes, and the row after the list follows
// the layer's end.
TEST(SubtreeReuse, RowsTakenOverInsideALayerAndAfterItKeepTheLayersOrder) {
  Window w;
  w.change([](Rows& s) {
    s.opacity = 0.5F;
    s.tail = true;
  });
  w.settle();
  w.nudge();
  w.nudge();
  // Row 0 is walked; the list's other eleven rows and the row after the list are taken over.
  EXPECT_EQ(w.r().paint().subtrees.taken_spans, 12U);
  w.fresh();
}

// Each input a row's paint reads, changed.
struct Case {
  const char* name;
  std::function<void(Window&)> change;
  bool taken_at_once;  // the frame after the change still takes rows over
  bool shows = true;   // the frame differs from the one before
};

std::vector<Case> changed_inputs() {
  const auto state = [](std::function<void(Rows&)> f) { return [f](Window& w) { w.change(f); }; };
  return {
      {"a row's own words", state([](Rows& s) { s.own = "Row five, longer"; }), true},
      {"the box above the list grows", state([](Rows& s) { s.head = 34.0F; }), false},
      {"the list's padding", state([](Rows& s) { s.pad = 3.0F; }), false},
      {"a row above others grows", state([](Rows& s) { s.tall = 3; }), true},
      {"the list's clip", state([](Rows& s) { s.list_height = 90.0F; }), false},
      {"the list's opacity", state([](Rows& s) { s.opacity = 0.5F; }), false},
      // Rows that drew before and draw nothing now leave no entry of the last paint behind.
      {"the list fades out", state([](Rows& s) { s.opacity = 0.0F; }), false},
      // The rows below glide to their new places from where they stood.
      {"a row added at the top", state([](Rows& s) {
         --s.first;
         ++s.count;
       }), true, false},
      {"a row removed in the middle", state([](Rows& s) { s.skipped = 4; }), true},
      // The commit leaves the row as it was: only the scene says it moved, at once, with no
      // track left running.
      {"a row moved in the scene alone, in a turn that commits", [](Window& w) {
         const types::NodeId id = w.id_of("row3");
         kivra_motion::scene::Scene& scene = test_access(w.r()).motion().scene;
         const auto slot = scene.slot(id);
         ASSERT_TRUE(slot);
         kivra_motion::value::Rect frame = scene.node(*slot).frame;
         frame.x += 5.0F;
         scene.land_frame(id, frame);
         w.change([](Rows& s) { ++s.nudged; });
       }, true},
      {"two rows swap places", state([](Rows& s) { s.swapped = 3; }), true},
      // Its nodes come back into other slots of the scene than the ones the last paint found.
      {"a row removed and added back", [](Window& w) {
         w.change([](Rows& s) { s.skipped = 4; });
         w.h.advance(1.0 / 60.0);
         w.change([](Rows& s) { s.skipped = -1; });
       }, true},
      {"a row removed at the top", state([](Rows& s) {
         ++s.first;
         --s.count;
       }), false},
      {"the list scrolled", [](Window& w) {
         for (auto& [id, st] : test_access(w.r()).scrolling().scrolls) st.y = 37.0;
       }, false},
      {"the window's look", [](Window& w) {
         w.r().set_appearance(w.r().window().appearance == theme::Appearance::dark ? theme::Appearance::light : theme::Appearance::dark);
         w.r().request_rebuild();
       }, false, false},
      {"the pixel scale", [](Window& w) { set_viewport(w.r(), 400.0F, 300.0F, 2.0F, false); }, false},
      {"the pointer over a row's mark", [](Window& w) {
         const auto at = w.centre("row2/mark");
         w.h.move(at[0], at[1]);
       }, false},
      {"a press on a row's mark", [](Window& w) {
         const auto at = w.centre("row2/mark");
         w.h.move(at[0], at[1]);
         w.h.press_at(at[0], at[1]);
       }, false},
  };
}

// Each input a row's paint reads, changed: the first paint after it and the paint after the
// window settles are the ones a walk of every node makes.
TEST(SubtreeReuse, EachChangedInputPaintsAsAFreshPaintDoes) {
  for (const Case& c : changed_inputs()) {
    SCOPED_TRACE(c.name);
    Window w;
    w.nudge();
    w.nudge();
    ASSERT_GT(w.r().paint().subtrees.taken_spans, 0U) << "rows are taken over before the change";
    const std::vector<render::Instance> before = w.r().draw_list();
    c.change(w);
    w.h.advance(1.0 / 60.0);
    EXPECT_EQ(w.r().paint().subtrees.taken_spans > 0, c.taken_at_once);
    if (c.shows) EXPECT_FALSE(same_draws(before, w.r().draw_list())) << "the change shows";
    w.fresh();
    // Two frames on, while what the change set off moves (the first frame after a fresh paint
    // takes nothing over).
    w.h.advance(0.05);
    w.h.advance(0.05);
    w.fresh();
    // Settled and nudged again, the rows are taken over again, as they now stand.
    w.settle();
    w.nudge();
    w.nudge();
    EXPECT_GT(w.r().paint().subtrees.taken_spans, 0U);
    w.fresh();
  }
}

// Every field of an entry, as text: what differs shows in a failure.
std::string entry_text(const elements::ElementInfo& e) {
  std::ostringstream out;
  const auto box = [&](const elements::Box& b) { out << b[0] << ',' << b[1] << ',' << b[2] << ',' << b[3] << ' '; };
  out << e.path << ' ' << e.key << ' ' << e.label << ' ' << e.text << ' ' << e.help << ' ' << e.selected << ' ' << e.role << ' '
      << (e.trace_name != nullptr ? e.trace_name : "-") << ' ' << e.trace_namespace.has_value() << ' ' << e.parent.value_or(~0U) << ' '
      << e.level.value_or(0) << ' ' << e.loop_phase.value_or(-1) << ' ';
  box(e.rect);
  box(e.target);
  box(e.visible_rect);
  if (e.caret) box(*e.caret);
  out << e.fill.r << ',' << e.fill.g << ',' << e.fill.b << ',' << e.fill.a << ' ' << e.scroll_shift[0] << ',' << e.scroll_shift[1]
      << ' ' << (e.color ? e.color->a : -1) << ' ' << e.opacity << ' ' << e.scale << ' ' << e.blur << ' ' << e.presented << ' '
      << e.hover << ' ' << e.press << ' ' << e.intent << ' ' << e.paint_entry << ' ' << e.expanded.value_or(false) << e.focusable
      << e.focused << e.focus_visible << e.inert << e.exiting << e.moving << e.settling << e.ancestor_scrolling << e.ancestor_moving
      << e.hidden_in_traces << e.drag_out << e.item_selected;
  return out.str();
}

std::string listing_text(const elements::ElementListing& listing) {
  std::string out;
  for (const elements::ElementInfo& e : listing) out += entry_text(e) + '\n';
  return out;
}

// The listing after each turn, written over in place where rows were taken over at their places,
// is entry for entry the one a fresh walk makes: after each input a row reads changed, while
// what it set off moves, and once the window settles and turns again. With motion reduced, rows
// that move stand at their new places in the first frame, with nothing gliding there.
TEST(SubtreeReuse, TheListingWrittenOverInPlaceIsAFreshWalks) {
  const auto listed_as_fresh = [](Window& w, const char* when) {
    const std::string listed = listing_text(w.r().elements());
    EXPECT_EQ(listed, listing_text(w.r().listed_afresh())) << when;
  };
  const auto patches = [](Window& w) { return w.r().listing().listing_keep ? w.r().listing().listing_keep->patches : 0U; };
  struct Rows {
    bool quiet;
    bool reduced;
  };
  for (const Rows rows : {Rows{true, false}, Rows{true, true}, Rows{false, false}}) {
    for (const Case& c : changed_inputs()) {
      const bool quiet = rows.quiet;
      SCOPED_TRACE(std::string(c.name) + (quiet ? ", quiet rows" : "") + (rows.reduced ? ", motion reduced" : ""));
      Window w(quiet);
      if (rows.reduced) {
        w.r().set_reduced_motion(true);
        w.settle();
      }
      w.nudge();
      listed_as_fresh(w, "the first listing");
      w.nudge();
      listed_as_fresh(w, "after a turn");
      // Rows whose marks take presses and show help are listed afresh every time.
      EXPECT_EQ(patches(w) > 0, quiet) << "the listing is written over in place";
      c.change(w);
      w.h.advance(1.0 / 60.0);
      listed_as_fresh(w, "after the change");
      w.h.advance(0.05);
      listed_as_fresh(w, "a frame on");
      w.h.advance(0.05);
      listed_as_fresh(w, "two frames on");
      w.settle();
      w.nudge();
      listed_as_fresh(w, "settled and turned");
      w.nudge();
      listed_as_fresh(w, "turned again");
    }
  }
}

// Rows taken over after more than one commit since the last paint inherit what that paint
// handed them, not the blank states a commit leaves, and the row the commits changed paints
// and lists as a fresh walk does.
TEST(SubtreeReuse, RowsTakenOverAfterTwoCommitsInheritWhatTheLastPaintHanded) {
  Window w;
  w.nudge();
  w.nudge();
  ASSERT_GT(w.r().paint().subtrees.taken_spans, 0U);
  w.change([](Rows& s) { s.own = "Row 5 changed"; });
  w.r().rebuild(el::tx::Tx{});
  w.change([](Rows& s) { ++s.nudged; });
  w.r().rebuild(el::tx::Tx{});
  w.h.advance(1.0 / 60.0);
  EXPECT_GT(w.r().paint().subtrees.taken_spans, 0U) << "the rows the commits left are taken over";
  const std::string listed = listing_text(w.r().elements());
  w.fresh();
  EXPECT_EQ(listed, listing_text(w.r().listed_afresh()));
  EXPECT_NE(listed.find("Row 5 changed"), std::string::npos);
}

// One row rebuilt in a colour of its own each turn, a different row each time: the rows the
// commit left are taken over on the marks, and every paint and listing is the one a fresh walk
// makes, the row rebuilt in its new colour. With motion, the fades the turns before set off still
// run; with motion reduced, the row rebuilt lands its colour at once, and only the marks tell it
// from the rows the commit left. The paints over the last one's states (what each node hands
// down among them) meet the commits at every pace: a paint after each commit, a paint with no
// commit before each turn, and two commits before one paint.
TEST(SubtreeReuse, ARowRebuiltEachTurnPaintsAndListsAsAFreshWalk) {
  struct Pace {
    const char* name;
    bool reduced;
    bool paint_between;  // the window paints again with no commit before each turn
    bool commit_twice;   // each turn commits once more before the frame that paints it
  };
  for (const Pace& pace : {Pace{"with motion", false, false, false}, Pace{"motion reduced", true, false, false},
                           Pace{"a paint between turns", false, true, false}, Pace{"two commits to a paint", false, false, true}}) {
    SCOPED_TRACE(pace.name);
    Window w(true);
    if (pace.reduced) {
      w.r().set_reduced_motion(true);
      w.settle();
    }
    w.nudge();
    w.nudge();
    constexpr int kTurns = 10;
    for (int turn = 1; turn <= kTurns; ++turn) {
      SCOPED_TRACE("turn " + std::to_string(turn));
      if (pace.paint_between) w.r().build_paint();
      const int changed = 1 + (turn * 5) % 11;
      w.change([&](Rows& s) {
        s.tints.resize(12, 0);
        s.tints[static_cast<std::size_t>(changed)] = turn;
      });
      if (pace.commit_twice) {
        w.r().rebuild(el::tx::Tx{});
        w.change([](Rows& s) { ++s.nudged; });
      }
      w.h.advance(1.0 / 60.0);
      const std::string listed = listing_text(w.r().elements());
      EXPECT_EQ(listed, listing_text(w.r().listed_afresh()));
      // A fresh paint leaves the next one nothing to take over: every other turn is compared with one.
      if (turn % 2 == 0) {
        // Marks tell what one commit changed; after two, the rows are taken over on their prints.
        const auto& kept = w.r().paint().subtrees;
        EXPECT_GT(pace.commit_twice ? kept.taken_spans : kept.taken_marked, 0U) << "rows are taken over";
        w.fresh();
      }
    }
    w.settle();
    const int last = 1 + (kTurns * 5) % 11;
    const color::Color want = row_fill(last, kTurns);
    for (const types::Node& node : w.r().arena().nodes) {
      if (!node.path || !node.path->ends_with("row" + std::to_string(last))) continue;
      EXPECT_EQ(node.background.r, want.r);
      EXPECT_EQ(node.background.b, want.b);
    }
    w.nudge();
    w.nudge();
    EXPECT_GT(w.r().paint().subtrees.taken_marked, 0U);
    w.fresh();
    EXPECT_EQ(listing_text(w.r().elements()), listing_text(w.r().listed_afresh()));
  }
}

// A listing someone still holds is never written over: the next one is a new listing, and the
// one held reads as it did.
TEST(SubtreeReuse, AListingStillHeldIsNotWrittenOver) {
  Window w(true);
  w.nudge();
  (void)w.r().elements();
  w.nudge();
  const elements::ElementListing held = w.r().elements();
  const std::string was = listing_text(held);
  w.nudge();
  const elements::ElementListing next = w.r().elements();
  EXPECT_FALSE(next.shares(held));
  EXPECT_EQ(listing_text(held), was);
  EXPECT_EQ(listing_text(next), listing_text(w.r().listed_afresh()));
}

}  // namespace
}  // namespace kivra::runtime::subtree_reuse_test

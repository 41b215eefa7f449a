// Runs taken over whole: what the commit takes over, skips and lets go, the clean runs, and the
// scans and passes that read a run's nodes as they would every node.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <thread>

#include "allocations/allocation_count.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/memo.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/live/live.hpp"
#include "kivra/runtime/layout/arena_scene.hpp"
#include "kivra/runtime/nodes/memo_reuse.hpp"
#include "kivra/runtime/window/viewport.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/testing/runtime_access.hpp"
#include "kivra_motion/easing.hpp"
#include "kivra_motion/looping.hpp"
#include "kivra/runtime/keys/steps.hpp"
#include "kivra/runtime/paint/steps.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;

// The commit's summary over three turns of one window: its first build, an unchanged turn whose
// memoised rows are taken over and skipped, and a turn in which one text goes.
TEST(Commit, TheSummarySaysWhatEachCommitTookOverSkippedAndLetGo) {
  bool third = true;
  testing::Harness<testing::Recording> h(testing::Recording{}, [&](testing::Recording&) {
    return el::group().key("root").child(el::memo("rows", [] {
      return el::group().key("rows").child(el::text("one").key("one")).child(el::text("two").key("two"));
    })).child(third ? el::text("three").key("three") : el::group().key("none"));
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const records::Commit::CommitSummary first = r.commit().commit_summary;
  EXPECT_EQ(first.commit, r.arena().commit_count);
  EXPECT_EQ(first.nodes, r.arena().nodes.size());
  EXPECT_EQ(first.flattened, r.arena().nodes.size());
  EXPECT_EQ(first.reused, 0U);
  EXPECT_EQ(first.gone, 0U);

  r.rebuild(el::tx::Tx{});
  const records::Commit::CommitSummary same = r.commit().commit_summary;
  EXPECT_EQ(same.commit, first.commit + 1);
  EXPECT_EQ(same.reused, 3U) << "the memoised rows and their two texts";
  EXPECT_EQ(same.clean, 3U) << "none of them changed";
  EXPECT_EQ(same.flattened, first.nodes - 3);
  EXPECT_EQ(same.gone, 0U);

  third = false;
  r.rebuild(el::tx::Tx{});
  EXPECT_EQ(r.commit().commit_summary.gone, 1U) << "the third text";
  EXPECT_EQ(r.commit().commit_summary.leaving, 0U) << "it has no exit to play";
  EXPECT_EQ(r.commit().commit_summary.nodes, first.nodes);
}

// A node forced to animate goes through the property sync in the next commit even though nothing
// of it changed, and so does not leave its run clean; the commit then empties the list, and the
// one after finds the run clean again.
TEST(Commit, ANodeForcedToAnimateIsSyncedByOneCommitOnly) {
  testing::Harness<testing::Recording> h(testing::Recording{}, [](testing::Recording&) {
    return el::group().key("root").child(el::memo("rows", [] {
      return el::group().key("rows").child(el::text("one").key("one")).child(el::text("two").key("two"));
    }));
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const std::optional<std::uint32_t> two = r.first_keyed("two");
  ASSERT_TRUE(two);
  test_access(r).commit().forced_animations.push_back(r.arena().nodes[*two].id);
  r.rebuild(el::tx::Tx{});
  EXPECT_EQ(r.commit().commit_summary.reused, 3U);
  EXPECT_EQ(r.commit().commit_summary.clean, 0U) << "the forced text's run is not left as it was";
  EXPECT_TRUE(r.commit().forced_animations.empty());
  r.rebuild(el::tx::Tx{});
  EXPECT_EQ(r.commit().commit_summary.clean, 3U);
}

// The installation releases what the previous list's nodes held: a text that goes without an exit
// is let go by the runtime in the commit that drops it, and the emptied lists wait for the next.
TEST(Commit, ATextThatGoesIsLetGoByTheCommitThatDropsIt) {
  struct Texts {
    bool third = true;
  };
  Runtime<Texts> runtime(Texts{}, testing::text_config(), [](Texts& s) {
    return el::group().key("root").child(el::text("one").key("one")).child(s.third ? el::text("three").key("three") : el::group().key("none"));
  });
  testing::HarnessCore h(runtime);
  h.advance(0.0);
  RuntimeCore& r = runtime;
  const std::optional<std::uint32_t> three = r.first_keyed("three");
  ASSERT_TRUE(three && *three < r.layout().text_layouts.size() && r.layout().text_layouts[*three]);
  const std::weak_ptr<text::Layout> laid = r.layout().text_layouts[*three];
  runtime.state().third = false;
  r.rebuild(el::tx::Tx{});
  ASSERT_EQ(r.commit().commit_summary.gone, 1U);
  EXPECT_EQ(laid.use_count(), 1) << "only the text system's layout cache keeps it, until it ages out";
  EXPECT_TRUE(r.commit().apply_scratch.old_text_layouts.empty());
  EXPECT_GE(r.commit().apply_scratch.old_text_layouts.capacity(), r.arena().nodes.size()) << "kept for the next commit's swap";
}

struct CleanRows {
  bool spacer = false;  // an empty unkeyed row before the memoised ones moves them all one place on
  float gap = 0.0F;     // the list's gap: every row after the first moves down
  int looping = -1;     // the memoised row whose mark loops
  int slowed = -1;      // the memoised row whose mark's clock runs at half speed
  int tinted = -1;      // the memoised row whose mark is built in another colour
};

el::El clean_rows_view(CleanRows& s) {
  el::El list = el::group().key("list").column().gap(s.gap);
  if (s.spacer) std::move(list).child(el::group().h(0));
  for (int i = 0; i < 5; ++i) {
    const bool loops = i == s.looping;
    const bool slow = i == s.slowed;
    const bool tint = i == s.tinted;
    std::move(list).child(el::memo("memo-row" + std::to_string(i) + (loops ? "-loops" : "") + (slow ? "-slow" : "") + (tint ? "-tint" : ""),
                                   [i, loops, slow, tint] {
      el::El mark = el::group().key("mark").size(8, 8).bg({tint ? 0.9F : 0.5F, 0.5F, 0.5F, 1});
      if (slow) mark.rare_mut().time_scale = 0.5F;
      if (loops) {
        namespace looping = kivra_motion::looping;
        mark = std::move(mark).looping(looping::LoopSpec{
            looping::Move{kivra_motion::easing::CubicBezier{0.0F, 0.0F, 1.0F, 1.0F}, {0.0F, 0.0F}, {1.0F, 0.5F}}, 2.0});
      }
      return el::group().key("row" + std::to_string(i)).row().h(24).child(el::text("Row").key("label")).child(std::move(mark));
    }));
  }
  return el::group().column().child(std::move(list));
}

// Memoised rows taken over whole are judged clean as one run when nothing in them changed, and row
// by row otherwise: the run's clean spans are those a row by row test gives, wherever in the run
// the change lies and whether the run stays in place or moves.
TEST(Commit, ARunOfMemoisedRowsIsCleanExactlyWhereNoRowOfItChanged) {
  // The root, the list, then five rows of three nodes: a row's root, its label and its mark.
  constexpr std::size_t kFirst = 2;
  const auto row = [](std::size_t i) { return kFirst + 3 * i; };
  struct Case {
    const char* what;
    std::vector<memo_reuse::CleanApplySpan> clean;
    std::size_t animates = 0;  // a node that animates before the rebuild; 0: none
    bool flies = false;        // it flies instead
    std::size_t unmounted = 0;  // a node the scene no longer holds; 0: none
    std::function<void(CleanRows&)> change = {};
    int loops_before = -1;  // the row that loops before the rebuild
    int slowed_before = -1;  // the row whose mark runs slow before the rebuild
    std::size_t rebuilt = 0;  // nodes of memoised rows flattened anew
    std::size_t reset = 0;    // a node whose key the rebuild resets; 0: none
    int tinted_before = -1;   // the row rebuilt in another colour a turn before, whose mark still fades to it
  };
  const Case cases[] = {
      {"nothing changes", {{kFirst, kFirst, 15}}},
      {"the run's first node animates", {{row(1), row(1), 12}}, row(0)},
      {"a middle row's label animates", {{kFirst, kFirst, 6}, {row(3), row(3), 6}}, row(2) + 1},
      {"the run's last node animates", {{kFirst, kFirst, 12}}, row(4) + 2},
      {"a middle row's root flies", {{kFirst, kFirst, 9}, {row(4), row(4), 3}}, row(3), true},
      {"a row's root left the scene", {{kFirst, kFirst, 3}, {row(2), row(2), 9}}, 0, false, row(1)},
      {"every row after the first moves down", {{kFirst, kFirst, 3}}, 0, false, 0, [](CleanRows& s) { s.gap = 4.0F; }},
      {"the run moves one place on", {{kFirst + 1, kFirst, 15}}, 0, false, 0, [](CleanRows& s) { s.spacer = true; }},
      {"a row's mark loops", {{kFirst, kFirst, 9}, {row(4), row(4), 3}}, 0, false, 0, {}, 3},
      {"a row's mark runs slow", {{kFirst, kFirst, 15}}, 0, false, 0, {}, -1, 3},
      {"a row's mark slows down", {{kFirst, kFirst, 9}, {row(4), row(4), 3}}, 0, false, 0, [](CleanRows& s) { s.slowed = 3; },
       -1, -1, 3},
      {"a slow mark runs at one again", {{kFirst, kFirst, 9}, {row(4), row(4), 3}}, 0, false, 0,
       [](CleanRows& s) { s.slowed = -1; }, -1, 3, 3},
      // A reset may name a node below a row's root, which the clean test does not ask: the commit
      // passes every node, and the label enters again.
      {"a row's label is reset", {}, 0, false, 0, {}, -1, -1, 0, row(1) + 1},
      // A mark fading to the colour its element has had since is left to its track.
      {"a middle row's mark fades its colour", {{kFirst, kFirst, 15}}, 0, false, 0, {}, -1, -1, 0, 0, 2},
      {"the first row's mark fades its colour", {{kFirst, kFirst, 15}}, 0, false, 0, {}, -1, -1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    CleanRows state;
    state.looping = c.loops_before;
    state.slowed = c.slowed_before;
    Harness<CleanRows> h(state, clean_rows_view);
    h.advance(0.0);
    h.advance(0.01);
    RuntimeCore& r = h.runtime();
    if (c.tinted_before >= 0) {
      h.runtime().run_with_tx([&c](states::States& s, el::tx::Tx&) {
        s.get<CleanRows>().tinted = c.tinted_before;
        return true;
      });
      h.advance(0.01);
      ASSERT_TRUE(r.motion().scene.store.is_node_animating(r.arena().nodes[row(static_cast<std::size_t>(c.tinted_before)) + 2].id)) << c.what;
    }
    ASSERT_EQ(r.arena().nodes.size(), kFirst + 15) << c.what;
    if (c.animates != 0 && c.flies) {
      const types::Rect& b = test_access(r).arena().nodes[c.animates].box;
      test_access(r).flight().flights.push_back(flights::Flight{test_access(r).arena().nodes[c.animates].id, {b.x0, b.y0, b.width(), b.height()}});
    } else if (c.animates != 0) {
      test_access(r).motion().scene.animate(test_access(r).arena().nodes[c.animates].id, kivra_motion::props::PropId{5}, kivra_motion::scene::kFrameUnit,
                      kivra_motion::scene::spring_spec(10.0F, 0.0F), 4.0F);
    }
    if (c.unmounted != 0) test_access(r).motion().scene.unmount(test_access(r).arena().nodes[c.unmounted].id);
    if (c.reset != 0) test_access(r).presence().reset_keys.insert(*test_access(r).arena().nodes[c.reset].path);
    std::vector<types::NodeId> ids;
    for (const types::Node& n : r.arena().nodes) ids.push_back(n.id);
    h.runtime().run_with_tx([&c](states::States& s, el::tx::Tx&) {
      if (c.change) c.change(s.get<CleanRows>());
      return true;
    });
    h.advance(0.02);
    EXPECT_EQ(r.commit().retained_tree.flattened, (c.change && r.arena().nodes.size() > kFirst + 15 ? 3U : 2U) + c.rebuilt) << c.what;
    EXPECT_EQ(r.commit().clean_spans, c.clean) << c.what;
    // Whatever was clean, every row keeps its ids and the scene holds every node again.
    const std::size_t shift = r.arena().nodes.size() - (kFirst + 15);
    for (std::size_t i = kFirst; i < ids.size(); ++i) EXPECT_EQ(r.arena().nodes.at(i + shift).id, ids[i]) << c.what << " " << i;
    for (const types::Node& n : r.arena().nodes) EXPECT_TRUE(r.motion().scene.contains(n.id)) << c.what << ": " << *n.path;
    // Only the slow row's mark has a clock of its own, and every node's scale says so.
    const int slowed = h.state().slowed;
    ASSERT_EQ(r.motion().node_time_scales.size(), r.arena().nodes.size()) << c.what;
    for (std::size_t i = 0; i < r.arena().nodes.size(); ++i) {
      const float scale = slowed >= 0 && i == row(static_cast<std::size_t>(slowed)) + shift + 2 ? 0.5F : 1.0F;
      EXPECT_EQ(r.motion().node_time_scales[i], scale) << c.what << " " << i;
      EXPECT_EQ(r.motion().scene.store.node_time_scale(r.arena().nodes[i].id), scale) << c.what << " " << i;
    }
    EXPECT_EQ(r.motion().scene.store.any_node_clock(), slowed >= 0) << c.what;
  }
}

// What the commit's scans find in memoised rows taken over whole, against what a scan of every
// node finds: one row holds an element of a kind a scan looks for (or none does), first, in the
// middle or last, while the rows stay in place, are laid out anew, move one place on and move back.
struct MarkedRows {
  int kind = 0;         // the marked element's kind, as in the test's table; 0: no row holds one
  int row = 0;          // the row that holds it
  bool spacer = false;  // an empty row before the memoised ones moves them one place on
  int turn = 0;         // shown by the view, so that each turn builds it again
};

el::El marked_rows_view(MarkedRows& s) {
  el::El list = el::group().key("list").column();
  if (s.spacer) std::move(list).child(el::group().h(0));
  for (int i = 0; i < 5; ++i) {
    const int kind = i == s.row ? s.kind : 0;
    std::move(list).child(el::memo("marked-row" + std::to_string(i), [i, kind] {
      el::El row = el::group().key("row" + std::to_string(i)).row().h(24).child(el::text("Row").key("label"));
      if (kind == 0) return row;
      const auto mark = [kind](el::El e) -> el::El {
        switch (kind) {
          case 1: return std::move(e).scroll_y();
          case 2: return std::move(e).raised();
          case 3: return std::move(e).group_opacity(1.0F, 0.5F);
          case 4: e.visual.cached_root = true; return e;
          case 5: return std::move(e).match_id("marked");
          case 7: e.mount_quietly = true; return e;
          default: return std::move(e).placement(2);
        }
      };
      return el::El(std::move(row).child(mark(el::group().key("marked").h(10).grow(1))));
    }));
  }
  return el::group().column().child(std::move(list)).child(el::text(std::to_string(s.turn)).key("turn"));
}

// The turns the marked rows go through: they stay in place, are laid out anew, move one place on
// and move back.
struct MarkedTurn {
  const char* what;
  std::function<void(MarkedRows&)> change;
  float width = 400.0F;
  bool all_stay = true;  // every old node stays: the old list's slots are kept as placeholders
};

const std::vector<MarkedTurn>& marked_turns() {
  static const std::vector<MarkedTurn> turns = {
      {"nothing changes", {}},
      {"the window narrows", {}, 300.0F},
      {"the rows move one place on", [](MarkedRows& s) { s.spacer = true; }, 300.0F},
      {"nothing changes after the move", {}, 300.0F},
      {"the rows move back", [](MarkedRows& s) { s.spacer = false; }, 300.0F, false},
  };
  return turns;
}

// Runs `turn`: the window takes its width, and the view its change and a build.
void run_marked_turn(Harness<MarkedRows>& h, const MarkedTurn& turn, double now) {
  RuntimeCore& r = h.runtime();
  if (turn.width != r.window().width) (void)resize_from_window(r, turn.width, r.window().height, r.window().pixel_scale, false);
  r.run_with_tx([&turn](states::States& s, el::tx::Tx&) {
    MarkedRows& rows = s.get<MarkedRows>();
    ++rows.turn;
    if (turn.change) turn.change(rows);
    return true;
  });
  h.advance(now);
}

// Runs the marked turns on rows built by `view`, with each kind below `kinds` in the first, middle
// and last row (kind 0, which marks nothing, once), and calls `check` after each turn with the
// case's name.
template <typename View, typename Check>
void for_each_marked_turn(int kinds, const View& view, const Check& check) {
  for (int kind = 0; kind < kinds; ++kind) {
    for (const int row : {0, 2, 4}) {
      if (kind == 0 && row != 0) continue;
      MarkedRows state;
      state.kind = kind;
      state.row = row;
      Harness<MarkedRows> h(state, view);
      h.advance(0.0);
      double now = 0.01;
      for (const MarkedTurn& turn : marked_turns()) {
        run_marked_turn(h, turn, now);
        now += 0.01;
        check(h.runtime(), kind, turn, "in row " + std::to_string(row) + ", " + turn.what);
      }
    }
  }
}

TEST(Commit, TheScansFindTheMarkedElementOfARunTakenOverWholeAsInEveryNode) {
  const char* const kinds[] = {"nothing", "a scroll box", "a raised element", "a hover group", "a cached root",
                               "a matched element", "a back-placed element", "a quietly mounted element"};
  float wide = 0.0F;
  for_each_marked_turn(8, marked_rows_view,
                       [&](RuntimeCore& r, int kind, const MarkedTurn& turn, const std::string& in_turn) {
    const std::string what = std::string(kinds[kind]) + " " + in_turn;
    if (&turn == &marked_turns().front()) wide = 0.0F;
    // The rows were taken over whole, not flattened anew, and the old list's slots wait for
    // the next commit as placeholders that hold nothing.
    EXPECT_FALSE(r.commit().apply_scratch.moved_nodes.empty()) << what;
    EXPECT_EQ(r.commit().apply_scratch.spare_placeholders, r.commit().spare_nodes.size()) << what;
    EXPECT_EQ(r.commit().spare_nodes.empty(), !turn.all_stay) << what;
    for (const types::Node& slot : r.commit().spare_nodes) {
      EXPECT_TRUE(slot.leaving && slot.path && slot.path->empty() && !slot.key && !slot.cold && !slot.focus && !slot.text)
          << what;
    }
    std::optional<std::uint32_t> marked;
    for (std::uint32_t i = 0; i < r.arena().nodes.size(); ++i) {
      const types::Node& n = test_access(r).arena().nodes[i];
      ASSERT_TRUE(n.path && !n.leaving) << what << " " << i;
      EXPECT_TRUE(r.motion().scene.contains(n.id)) << what << ": " << *n.path;
      if (n.path->ends_with("/marked")) marked = i;
      EXPECT_EQ(n.raised_root, kind == 2 && marked == i ? 1 : 0) << what << ": " << *n.path;
      // Whether the node mounts quietly follows its element, also after a remount rewrote it.
      const bool quiet = r.commit().retained_tree.nodes[i].element().mount_quietly;
      EXPECT_EQ(quiet, kind == 7 && marked == i && &turn == &marked_turns().front()) << what << ": " << *n.path;
      EXPECT_EQ(n.hidden, quiet) << what << ": " << *n.path;
      EXPECT_EQ((n.flags & types::Node::quiet_mount) != 0, quiet) << what << ": " << *n.path;
    }
    if (kind == 7 && &turn == &marked_turns().front()) {
      // As a remount does for a kept row: the mark is rewritten on the element the next commit
      // takes over.
      test_access(r).commit().retained_tree.nodes[*marked].writable_element().mount_quietly = false;
      test_access(r).commit().apply_scratch.quiet_marks_moved = true;
    }
    ASSERT_EQ(marked.has_value(), kind != 0) << what;
    EXPECT_EQ(r.commit().tree_features.hover_group, kind == 3) << what;
    EXPECT_EQ(r.commit().tree_features.cached_root, kind == 4) << what;
    EXPECT_EQ(r.paint().flagged_roots, kind == 2) << what;
    EXPECT_EQ(r.paint().back_placed_children, kind == 6) << what;
    if (kind == 5) {
      ASSERT_EQ(r.commit().matched.size(), 1U) << what;
      EXPECT_EQ(r.commit().matched[0].second, r.arena().nodes[*marked].id) << what;
    } else {
      EXPECT_TRUE(r.commit().matched.empty()) << what;
    }
    if (kind == 1) {
      // The scroll state follows the box the rows were laid out in, which the window narrowed.
      const types::Node& box = test_access(r).arena().nodes[*marked];
      ASSERT_TRUE(r.scrolling().scrolls.contains(box.id)) << what;
      EXPECT_EQ(r.scrolling().scrolls.at(box.id).landed_viewport, std::pair(box.box.width(), box.box.height())) << what;
      if (wide == 0.0F) wide = box.box.width();
      EXPECT_EQ(box.box.width(), wide - (400.0F - turn.width)) << what;
    }
  });
}

// The slots that memoised rows taken over whole leave in the old list hold what each node held
// before the commit (its id, parent, box, raised mark and clock), whether the rows stay in place,
// where the slots are written as the runs are settled, or move and leave them behind. A commit
// that stops half way gives the nodes their parents and boxes back from these slots. A raised row
// makes one node's mark differ from the others'.
TEST(Commit, TheSlotsRowsTakenOverWholeLeaveHoldWhatTheirNodesHeldBefore) {
  struct Turn {
    const char* what;
    float width;
    bool spacer;
  };
  const Turn turns[] = {
      {"nothing changes", 400.0F, false},
      {"the window narrows", 300.0F, false},
      {"nothing changes after narrowing", 300.0F, false},
      {"the rows move one place on", 300.0F, true},
      {"nothing changes after the move", 300.0F, true},
      {"the window widens again", 400.0F, true},
  };
  struct Plain {
    bool parented;
    std::uint32_t parent;
    types::NodeId id;
    types::Rect box;
    std::uint8_t raised_root;
    float time_scale;
    bool operator==(const Plain&) const = default;
  };
  const auto plain = [](const types::Node& n) {
    return Plain{n.parented(), n.parented() ? n.parent : types::none_position, n.id, n.box, n.raised_root, n.time_scale};
  };
  MarkedRows state;
  state.kind = 2;
  state.row = 2;
  Harness<MarkedRows> h(state, marked_rows_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  double now = 0.01;
  for (const Turn& turn : turns) {
    const float width_before = r.window().width;
    test_access(r).window().width = turn.width;
    std::vector<Plain> before;
    for (const types::Node& n : r.arena().nodes) before.push_back(plain(n));
    const std::uint64_t commits = r.arena().commit_count;
    r.run_with_tx([&turn](states::States& s, el::tx::Tx&) {
      MarkedRows& rows = s.get<MarkedRows>();
      ++rows.turn;
      rows.spacer = turn.spacer;
      return true;
    });
    h.advance(now);
    now += 0.01;
    ASSERT_EQ(r.arena().commit_count, commits + 1) << turn.what;
    ASSERT_FALSE(r.commit().apply_scratch.moved_nodes.empty()) << turn.what;
    ASSERT_EQ(r.commit().spare_nodes.size(), before.size()) << turn.what << ": every slot waits for the next commit";
    std::size_t slots = 0;
    std::size_t boxes_moved = 0;
    for (const memo_reuse::ReusedSpan& span : r.commit().apply_scratch.moved_nodes) {
      for (std::size_t k = 0; k < span.count; ++k) {
        const std::size_t was = span.old_start + k;
        EXPECT_EQ(plain(r.commit().spare_nodes[was]), before[was]) << turn.what << ": old slot " << was;
        if (r.arena().nodes[span.new_start + k].box != before[was].box) ++boxes_moved;
        ++slots;
      }
    }
    EXPECT_EQ(slots, 11U) << turn.what << ": the five rows, each a row and its label, and the marked element";
    // Where the layout moved the nodes, only the slots still tell where they were.
    EXPECT_EQ(boxes_moved != 0, turn.width != width_before) << turn.what;
  }
}

// The layout scene's facts as the commit left them, against a read of every element now.
void expect_facts_as_read(RuntimeCore& r, const std::string& what) {
  const ArenaSceneFacts kept = r.commit().scene_facts;
  test_access(r).commit().scene_facts.generation = ~0ULL;
  { const ArenaScene fresh(r); }
  const ArenaSceneFacts& read = test_access(r).commit().scene_facts;
  ASSERT_EQ(read.facts.size(), kept.facts.size()) << what;
  for (std::size_t i = 0; i < read.facts.size(); ++i) {
    EXPECT_EQ(read.facts[i].text, kept.facts[i].text) << what << " " << i;
    EXPECT_EQ(read.facts[i].anchor, kept.facts[i].anchor) << what << " " << i;
    EXPECT_EQ(read.facts[i].fit.has_value(), kept.facts[i].fit.has_value()) << what << " " << i;
  }
  EXPECT_EQ(read.parents, kept.parents) << what;
  EXPECT_EQ(read.texts, kept.texts) << what;
  EXPECT_EQ(read.anchored, kept.anchored) << what;
  EXPECT_EQ(read.fitted, kept.fitted) << what;
  // The next commit takes the road it would have taken without the read.
  test_access(r).commit().scene_facts = kept;
}

// Memoised rows under a list whose place moves while the rows keep theirs: a node before the
// list comes as one inside it, before the rows, goes.
struct ShiftedList {
  bool before = false;  // a node before the list; else one inside it, before the rows
  int turn = 0;         // shown by the view, so that each turn builds it again
};

el::El shifted_list_view(ShiftedList& s) {
  el::El list = el::group().key("list").column();
  if (!s.before) std::move(list).child(el::group().key("inside").h(4));
  for (int i = 0; i < 5; ++i) {
    std::move(list).child(el::memo("shifted-row" + std::to_string(i), [i] {
      return el::group().key("row" + std::to_string(i)).row().h(24).child(el::text("Row").key("label"));
    }));
  }
  el::El root = el::group().column();
  if (s.before) std::move(root).child(el::group().key("before").h(4));
  return std::move(root).child(std::move(list)).child(el::text(std::to_string(s.turn)).key("turn"));
}

// Rows taken over whole in their place whose parent moved: the layout scene reads the rows'
// parents anew, and keeps them while the parent stays.
TEST(Commit, TheLayoutSceneReadsTheParentsOfRowsKeptInPlaceUnderAMovedList) {
  Harness<ShiftedList> h(ShiftedList{}, shifted_list_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  double now = 0.01;
  for (const bool before : {false, false, true, true, false}) {
    const std::string what = before ? "a node before the list" : "a node inside the list";
    r.run_with_tx([before](states::States& s, el::tx::Tx&) {
      ShiftedList& list = s.get<ShiftedList>();
      ++list.turn;
      list.before = before;
      return true;
    });
    h.advance(now);
    now += 0.01;
    // The rows start at the fourth node whichever way: they were taken over where they were.
    const auto row = r.find_path(*r.arena().nodes[3].path);
    ASSERT_TRUE(row.has_value()) << what;
    ASSERT_TRUE(r.arena().nodes[3].path->ends_with("/row0")) << what << ": " << *r.arena().nodes[3].path;
    EXPECT_EQ(r.arena().nodes[3].parent, before ? 2U : 1U) << what;
    ASSERT_FALSE(r.commit().apply_scratch.moved_nodes.empty()) << what;
    expect_facts_as_read(r, what);
  }
}

// What the commit's passes after the node pass find in memoised rows taken over whole, where
// each skips the node walk when the committed list's flags say no node needs it: one row holds an
// element of a kind a pass looks for (or none does), first, in the middle or last, while the rows
// stay in place, are laid out anew, move one place on and move back. A row whose focus returns
// somewhere keeps its run from moving whole, on the road that tests only the noted nodes as on the
// one that tests them all. The layout scene's facts kept for the runs read as the elements do.
TEST(Commit, ThePassesAfterTheNodePassFindTheMarkedElementOfARunTakenOverWhole) {
  const char* const kinds[] = {"nothing", "a box report", "a loop", "a growth list", "a dismiss layer",
                               "a slowed clock", "a focus owner", "an anchored element", "a live binding"};
  const live::Live<float> opacity = live::Live<float>::new_(1.0F);
  const auto marked_view = [source = opacity.source()](MarkedRows& s) {
    el::El list = el::group().key("list").column();
    if (s.spacer) std::move(list).child(el::group().h(0));
    for (int i = 0; i < 5; ++i) {
      const int kind = i == s.row ? s.kind : 0;
      std::move(list).child(el::memo("marked-row" + std::to_string(i), [i, kind, source] {
        el::El row = el::group().key("row" + std::to_string(i)).row().h(24).child(el::text("Row").key("label"));
        if (kind == 0) return row;
        el::El mark = el::group().key("marked").h(10).grow(1);
        switch (kind) {
          case 1:
            mark = std::move(mark).on_resting_box(std::make_shared<const std::function<void(float, float, float, float, bool)>>(
                [](float, float, float, float, bool) {}));
            break;
          case 2:
            mark = std::move(mark).looping(kivra_motion::looping::LoopSpec{kivra_motion::looping::Pulse{1.0F, 0.5F}, 2.0});
            break;
          case 3: mark = std::move(mark).column().growth(el::GrowthSpec{}).child(el::group().key("in").h(4)); break;
          case 4:
            mark = std::move(mark).on_dismiss(
                el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>([](states::States&, el::tx::Tx&) {}));
            break;
          case 5: mark.rare_mut().time_scale = 0.5F; break;
          case 6: mark = std::move(mark).focus_owner("label"); break;
          case 7: mark = std::move(mark).anchor(el::Anchor{"label"}); break;
          default:
            mark = std::move(mark).bind_live(live::Bound{std::nullopt, source, std::nullopt, std::nullopt, live::Target::Opacity});
            break;
        }
        return el::El(std::move(row).child(std::move(mark)));
      }));
    }
    return el::group().column().child(std::move(list)).child(el::text(std::to_string(s.turn)).key("turn"));
  };
  for_each_marked_turn(9, marked_view,
                       [&](RuntimeCore& r, int kind, const MarkedTurn&, const std::string& in_turn) {
    const std::string what = std::string(kinds[kind]) + " " + in_turn;
    std::optional<std::uint32_t> marked;
    for (std::uint32_t i = 0; i < r.arena().nodes.size(); ++i) {
      if (r.arena().nodes[i].path->ends_with("/marked")) marked = i;
    }
    ASSERT_EQ(marked.has_value(), kind != 0) << what;
    // Only the runs of the focus owner and the live binding are paired node by node; the others
    // move over whole.
    const bool whole = std::ranges::any_of(r.commit().apply_scratch.moved_nodes, [&](const memo_reuse::ReusedSpan& span) {
      return marked && span.new_start <= *marked && *marked < span.new_start + span.count;
    });
    if (kind != 0) EXPECT_EQ(whole, kind != 6 && kind != 8) << what;
    EXPECT_EQ(r.reads().drawn_boxes, kind == 1) << what;
    const types::NodeId id = marked ? r.arena().nodes[*marked].id : types::NodeId{};
    EXPECT_EQ(marked && r.motion().loops.contains(id), kind == 2) << what;
    EXPECT_EQ(marked && r.growth().stacks.contains(id), kind == 3) << what;
    EXPECT_EQ(KeySteps::focus_scope(r), kind == 4 ? marked : std::nullopt) << what;
    ASSERT_EQ(r.motion().node_time_scales.size(), r.arena().nodes.size()) << what;
    for (std::uint32_t i = 0; i < r.arena().nodes.size(); ++i) {
      EXPECT_EQ(r.motion().node_time_scales[i], kind == 5 && i == marked ? 0.5F : 1.0F) << what << " " << i;
    }
    expect_facts_as_read(r, what);
    if (kind == 7) EXPECT_EQ(r.commit().scene_facts.anchored, std::vector<std::uint32_t>{*marked}) << what;
  });
}

}  // namespace
}  // namespace kivra::runtime

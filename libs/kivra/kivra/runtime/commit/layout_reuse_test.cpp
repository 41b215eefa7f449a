#include "kivra/runtime/commit/layout_reuse.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kivra/el/memo.hpp"
#include "kivra/live/live.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/runtime/rebuild/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime::layout_reuse {
namespace {

using testing::Harness;

struct ReuseRows {
  float header = 10.0F;  // outside the memoised rows: moving it moves every row
  bool memo = true;
};

// A row whose text wraps within what its row leaves it, so its height follows the window's width.
el::El reuse_row(int i) {
  return el::group()
      .key("row" + std::to_string(i))
      .row()
      .child(el::text("A row text long enough to wrap " + std::to_string(i)).wrap().key("label"))
      .child(el::group().key("mark").size(8, 8).bg({0.5F, 0.5F, 0.5F, 1}));
}

el::El reuse_rows_view(ReuseRows& s) {
  el::El list = el::group().key("rows").column();
  for (int i = 0; i < 6; ++i) {
    if (s.memo) std::move(list).child(el::memo("reuse-row" + std::to_string(i), [i] { return reuse_row(i); }));
    else std::move(list).child(reuse_row(i));
  }
  return el::group().column().child(el::group().key("header").h(s.header)).child(std::move(list));
}

// Every keyed node's layout box in `kept` equals the one a runtime laying the same view out from
// nothing gives it at the same width.
void expect_boxes_as_fresh(RuntimeCore& kept, const ReuseRows& state, float width, const char* when) {
  Harness<ReuseRows> fresh(state, reuse_rows_view, width);
  fresh.advance(0.0);
  RuntimeCore& f = fresh.runtime();
  ASSERT_EQ(kept.arena().nodes.size(), f.arena().nodes.size()) << when;
  for (std::size_t i = 0; i < kept.arena().nodes.size(); ++i) {
    const std::string path(kept.commit().retained_tree.path(kept.commit().retained_tree.nodes[i]));
    const auto at = f.find_path(path);
    ASSERT_TRUE(at.has_value()) << when << ": " << path;
    const Rect a = kept.arena().nodes[i].box;
    const Rect b = f.arena().nodes[*at].box;
    EXPECT_TRUE(a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1)
        << when << ": " << path << " at (" << a.x0 << ", " << a.y0 << ")-(" << a.x1 << ", " << a.y1 << "), fresh ("
        << b.x0 << ", " << b.y0 << ")-(" << b.x1 << ", " << b.y1 << ")";
  }
}

void reuse_rebuild(Harness<ReuseRows>& h, float header, double at) {
  h.runtime().run_with_tx([header](states::States& s, el::tx::Tx&) {
    s.get<ReuseRows>().header = header;
    return true;
  });
  h.advance(at);
}

// Memoised rows taken over unchanged keep their layout slots, cached layouts and boxes, and are
// only moved by their new place; what they show equals a layout from nothing, and a new window
// width lays them out again instead of reusing results measured at the old one.
TEST(LayoutReuse, KeptRowsLayOutAsAFreshLayoutDoesAcrossAMoveAndAWidthChange) {
  Harness<ReuseRows> h(ReuseRows{}, reuse_rows_view, 400.0F);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const auto row_box = [&](int i) { return r.arena().nodes.at(r.find_path("rows/row" + std::to_string(i)).value()).box; };
  const float row_height = row_box(0).height();

  reuse_rebuild(h, 30.0F, 0.01);
  EXPECT_EQ(r.layout().layout_reuse.kept, 6U * 3U) << "every memoised row keeps the slots of its three nodes";
  EXPECT_FLOAT_EQ(row_box(0).y0, 30.0F) << "the kept rows moved with the taller header";
  expect_boxes_as_fresh(r, ReuseRows{30.0F}, 400.0F, "after the header grew");

  // Narrower: each row's text wraps to more lines; a result kept from 400 points would not.
  test_access(r).window().width = 150.0F;
  reuse_rebuild(h, 30.0F, 0.02);
  EXPECT_GT(row_box(0).height(), row_height) << "the narrower rows wrap their texts";
  EXPECT_FLOAT_EQ(row_box(0).width(), 150.0F);
  expect_boxes_as_fresh(r, ReuseRows{30.0F}, 150.0F, "after the width change");

  // And back, with the header moving too.
  test_access(r).window().width = 400.0F;
  reuse_rebuild(h, 12.0F, 0.03);
  EXPECT_FLOAT_EQ(row_box(0).height(), row_height);
  expect_boxes_as_fresh(r, ReuseRows{12.0F}, 400.0F, "after widening again");
}

// Rows built afresh every turn are stored node by node: only reused subtrees are kept.
TEST(LayoutReuse, RowsBuiltAgainAreStoredAgain) {
  Harness<ReuseRows> h(ReuseRows{10.0F, false}, reuse_rows_view, 400.0F);
  h.advance(0.0);
  reuse_rebuild(h, 20.0F, 0.01);
  EXPECT_EQ(h.runtime().layout().layout_reuse.kept, 0U);
  expect_boxes_as_fresh(h.runtime(), ReuseRows{20.0F, false}, 400.0F, "unmemoised");
}

struct LiveRows {
  live::LiveText status = live::LiveText::new_("Ready");
  // Each row's own text, when the rows show different ones.
  std::vector<live::LiveText> own;
};

el::El live_rows_view(LiveRows& s) {
  el::El list = el::group().key("rows").column();
  const int count = s.own.empty() ? 3 : static_cast<int>(s.own.size());
  for (int i = 0; i < count; ++i) {
    live::LiveText status = s.own.empty() ? s.status : s.own[static_cast<std::size_t>(i)];
    std::move(list).child(el::memo("live-row" + std::to_string(i), [i, status] {
      return el::group()
          .key("row" + std::to_string(i))
          .row()
          .child(el::text("Ready").key("label").live_text(status))
          .child(el::group().key("mark").size(8, 8));
    }));
  }
  return el::group().column().child(std::move(list));
}

// A live text changes its element in place between commits: the memoised row taken over with it
// measures the new text instead of keeping the size the old one had.
TEST(LayoutReuse, AKeptRowWhoseLiveTextChangedMeasuresTheNewText) {
  Harness<LiveRows> h(LiveRows{}, live_rows_view, 400.0F);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const auto label_width = [](RuntimeCore& core) {
    return core.arena().nodes.at(core.find_path("rows/row1/label").value()).box.width();
  };
  const float before = label_width(r);
  h.state().status.set("Recording for a while now");
  RebuildSteps::refresh_live_text(r, true);
  ASSERT_EQ(r.commit().retained_tree.nodes.at(r.find_path("rows/row1/label").value()).element().text_part->source_text(),
            "Recording for a while now");
  h.runtime().run_with_tx([](states::States&, el::tx::Tx&) { return true; });
  h.advance(0.01);
  EXPECT_GT(label_width(r), before);
  // Without a text system, text measures 8 points a character.
  EXPECT_FLOAT_EQ(label_width(r), 8.0F * 25.0F) << "the row's label has the longer text's width";
}

// The rows of one run are kept in one go, up to a row whose slots no longer hold for it: that
// row alone is stored again, whichever place in the run it has, and every other row is kept.
TEST(LayoutReuse, ARowThatNoLongerHoldsInsideAKeptRunIsStoredAgainAlone) {
  struct Case {
    const char* what;
    int changed;  // the row whose live text changes; -1: none
  };
  const Case cases[] = {{"nothing changes", -1}, {"the first row", 0}, {"a middle row", 2}, {"the last row", 4}};
  for (const Case& c : cases) {
    LiveRows state;
    for (int i = 0; i < 5; ++i) state.own.push_back(live::LiveText::new_("Ready"));
    Harness<LiveRows> h(state, live_rows_view, 400.0F);
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    if (c.changed >= 0) {
      h.state().own[static_cast<std::size_t>(c.changed)].set("Recording for a while now");
      RebuildSteps::refresh_live_text(r, true);
    }
    h.runtime().run_with_tx([](states::States&, el::tx::Tx&) { return true; });
    h.advance(0.01);
    // A row has its root, its label and its mark; the changed row's mark alone keeps its slot.
    EXPECT_EQ(r.layout().layout_reuse.kept, c.changed >= 0 ? 5U * 3U - 2U : 5U * 3U) << c.what;
    for (int i = 0; i < 5; ++i) {
      const std::string row = "rows/row" + std::to_string(i);
      const float width = r.arena().nodes.at(r.find_path(row + "/label").value()).box.width();
      // Without a text system, text measures 8 points a character.
      EXPECT_FLOAT_EQ(width, 8.0F * (i == c.changed ? 25.0F : 5.0F)) << c.what << ": " << row;
      const types::Rect mark = r.arena().nodes.at(r.find_path(row + "/mark").value()).box;
      const types::Rect label = r.arena().nodes.at(r.find_path(row + "/label").value()).box;
      EXPECT_FLOAT_EQ(mark.x0, label.x1) << c.what << ": " << row << "'s mark follows its label";
      EXPECT_FLOAT_EQ(mark.width(), 8.0F) << c.what << ": " << row;
    }
  }
}

struct PlacedRows {
  std::vector<live::LiveText> own;  // each memoised row's label
  std::vector<std::string> texts;   // what each label shows before its live text is read
  float padding = 0.0F;             // the root's own style
  bool lead = false;                // a row before the run, with a child: the run lies two places on
  bool popover = false;             // a box placed below the middle row
  bool above = false;               // a box before the list: the list moves down, laid out as it was
};

el::El placed_rows_view(PlacedRows& s) {
  el::El list = el::group().key("rows").column();
  if (s.lead) std::move(list).child(el::group().key("lead").h(7.3F).child(el::group().key("dot").size(2, 2)));
  for (std::size_t i = 0; i < s.own.size(); ++i) {
    live::LiveText label = s.own[i];
    std::move(list).child(el::memo("placed-row" + std::to_string(i), [i, label, text = s.texts[i]] {
      return el::group()
          .key("row" + std::to_string(i))
          .row()
          .child(el::text(text).key("label").live_text(label))
          .child(el::group().key("mark").size(8, 8));
    }));
  }
  el::El root = el::group().column().padding(s.padding);
  if (s.above) std::move(root).child(el::group().key("above").h(5.3F));
  std::move(root).child(std::move(list));
  if (s.popover) std::move(root).child(el::group().key("pop").size(30, 10).anchor(el::Anchor{"row2", 4.0F}));
  return root;
}

PlacedRows placed_rows(const std::vector<std::string>& labels) {
  PlacedRows s;
  for (const std::string& text : labels) s.own.push_back(live::LiveText::new_(text));
  s.texts = labels;
  return s;
}

// A commit keeps the slots of an unchanged run in one step and places its nodes by their slots,
// or keeps the fields they were last placed with when nothing below the run's parent was laid
// out again and the parent shows where it did: whatever changed around or inside the run, every
// node's layout fields are, bit for bit, those of a runtime laying the same view out from nothing.
// Each case runs twice: right after the first commit, which stored every node, and after an
// unchanged commit more, whose run was kept whole and whose child lists the run then carries as
// one block.
TEST(LayoutReuse, AKeptRunLaysOutAndIsPlacedAsAFreshLayoutIsToTheBit) {
  struct Case {
    const char* what;
    int changed = -1;  // the row whose label grows; -1: none
    float padding = 0.0F;
    float width = 400.0F;
    bool lead = false;
    bool lead_before = false;
    bool popover_before = false;
    bool popover = false;
    std::uint32_t kept = 15;  // the nodes whose slots the commit keeps
    bool above = false;
    std::uint32_t stood = 0;  // the kept nodes whose last placement stands
  };
  const Case cases[] = {
      {.what = "nothing changes", .stood = 15},
      {.what = "a middle row grows", .changed = 2, .kept = 13},
      {.what = "the first row grows", .changed = 0, .kept = 13},
      {.what = "the last row grows", .changed = 4, .kept = 13},
      {.what = "the root's padding changes", .padding = 0.1F},
      {.what = "the window narrows", .width = 150.0F},
      {.what = "a row before the run moves it on", .lead = true},
      {.what = "the row before the run goes", .lead_before = true},
      // 6.1 + 7.3 rounds: the first row's place in the list is not its offset from the padding.
      {.what = "the run moves on inside a padded root", .padding = 6.1F, .lead = true},
      // The list keeps its size and room, so it is not laid out again: only its place is new.
      {.what = "a box above the list moves it down", .above = true},
      {.what = "a box appears below the middle row", .popover = true, .stood = 15},
      {.what = "the box's row moves with the root's padding", .padding = 0.1F, .popover_before = true, .popover = true},
      {.what = "the box's row grows", .changed = 2, .popover_before = true, .popover = true, .kept = 13},
  };
  const std::vector<std::string> ready(5, "Ready");
  // Each case as it comes, then after a commit more that kept the run whole.
  std::vector<std::pair<Case, bool>> runs;
  for (const bool settled : {false, true}) {
    for (const Case& c : cases) runs.emplace_back(c, settled);
  }
  for (const auto& [c, settled] : runs) {
    const std::string what = std::string(c.what) + (settled ? ", after a commit that kept the run" : "");
    PlacedRows start = placed_rows(ready);
    start.popover = c.popover_before;
    start.lead = c.lead_before;
    Harness<PlacedRows> h(start, placed_rows_view, 400.0F);
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    if (settled) {
      r.run_with_tx([](states::States&, el::tx::Tx&) { return true; });
      h.advance(0.005);
      ASSERT_EQ(r.layout().layout_reuse.kept, 15U) << what << ": the unchanged commit keeps the whole run";
    }
    std::vector<std::string> labels = ready;
    if (c.changed >= 0) {
      labels[static_cast<std::size_t>(c.changed)] = "Recording for a while now";
      h.state().own[static_cast<std::size_t>(c.changed)].set(labels[static_cast<std::size_t>(c.changed)]);
      RebuildSteps::refresh_live_text(r, true);
    }
    test_access(r).window().width = c.width;
    r.run_with_tx([&c](states::States& s, el::tx::Tx&) {
      PlacedRows& rows = s.get<PlacedRows>();
      rows.padding = c.padding;
      rows.lead = c.lead;
      rows.popover = c.popover;
      rows.above = c.above;
      return true;
    });
    h.advance(0.01);
    EXPECT_EQ(r.layout().layout_reuse.kept, c.kept) << what;
    std::uint32_t stood = 0;
    for (const kivra_layout::store::KeptRun& run : r.layout().layout_store.kept_runs()) {
      if (run.stood) stood += run.end - run.first;
    }
    EXPECT_EQ(stood, c.stood) << what;

    PlacedRows end = placed_rows(labels);
    end.padding = c.padding;
    end.lead = c.lead;
    end.popover = c.popover;
    end.above = c.above;
    Harness<PlacedRows> fresh(end, placed_rows_view, c.width);
    fresh.advance(0.0);
    RuntimeCore& f = fresh.runtime();
    ASSERT_EQ(r.arena().nodes.size(), f.arena().nodes.size()) << what;
    ASSERT_EQ(r.layout().layouts.size(), f.layout().layouts.size()) << what;
    for (std::size_t i = 0; i < r.arena().nodes.size(); ++i) {
      const std::string path(r.commit().retained_tree.path(r.commit().retained_tree.nodes[i]));
      const auto at = f.find_path(path);
      ASSERT_TRUE(at.has_value()) << what << ": " << path;
      const layout_pass::NodeLayout& a = test_access(r).layout().layouts[i];
      const layout_pass::NodeLayout& b = test_access(f).layout().layouts[*at];
      EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0)
          << what << ": " << path << " at (" << a.absolute.x0 << ", " << a.absolute.y0 << ")-(" << a.absolute.x1
          << ", " << a.absolute.y1 << "), fresh (" << b.absolute.x0 << ", " << b.absolute.y0 << ")-(" << b.absolute.x1
          << ", " << b.absolute.y1 << ")";
      EXPECT_EQ(std::memcmp(&r.arena().nodes[i].box, &f.arena().nodes[*at].box, sizeof(types::Rect)), 0) << what << ": " << path;
      // A node's place in its parent is what its window point less the parent's gives, rounding
      // and all, so that a child placed from it lands where the node was drawn.
      const std::uint32_t parent = r.commit().retained_tree.nodes[i].parent;
      const float px = parent == types::none_position ? 0.0F : r.layout().layouts[parent].absolute.x0;
      const float py = parent == types::none_position ? 0.0F : r.layout().layouts[parent].absolute.y0;
      const float place[2] = {a.absolute.x0 - px, a.absolute.y0 - py};
      EXPECT_EQ(std::memcmp(a.location, place, sizeof place), 0) << what << ": " << path;
    }
    if (c.popover) {
      const types::Rect pop = r.arena().nodes.at(r.find_path("pop").value()).box;
      const types::Rect row = r.arena().nodes.at(r.find_path("rows/row2").value()).box;
      EXPECT_FLOAT_EQ(pop.y0, row.y1 + 4.0F) << what << ": the box sits below its row";
    }
  }
}

}  // namespace
}  // namespace kivra::runtime::layout_reuse

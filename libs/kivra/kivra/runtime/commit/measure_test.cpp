#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "kivra/el/memo.hpp"
#include "kivra/el/virtual_rows.hpp"
#include "kivra/runtime/commit/remount.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/runtime/commit/steps.hpp"
#include "kivra/runtime/rebuild/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;

// A row-source list of 10,000 rows "row-0" to "row-9999" in a 600-point viewport: even rows are
// 20 points tall and odd rows 44, against an estimate of 24. The builder gives each row a key of
// its own, which the row key replaces.
struct RowFeed {
  std::size_t rows = 10000;
  int builds = 0;  // rows the builder was asked for
};

float row_feed_height(std::uint64_t i) { return i % 2 == 0 ? 20.0F : 44.0F; }

el::El row_feed_view(RowFeed& feed) {
  auto source = std::make_shared<el::virtual_rows::RowSource>();
  source->count = feed.rows;
  source->key = [](states::States&, std::uint64_t i) { return "row-" + std::to_string(i); };
  source->build = [](states::States& s, std::uint64_t i) {
    ++s.get<RowFeed>().builds;
    el::El row = el::group().key("own").h(row_feed_height(i)).bg({0, 0, 1, 1});
    row.style.set_flex_shrink(0.0F);
    return row;
  };
  el::El list = el::group().key("list").column().growth({}).virtual_rows(std::move(source), 24);
  list.style.set_flex_shrink(0.0F);
  return el::group().column().child(el::group().key("viewport").h(600).column().scroll_y().child(std::move(list)));
}

el::virtual_list::VirtualList& the_only_list(RuntimeCore& r) {
  EXPECT_EQ(r.virtual_rows().virtual_lists.size(), 1U);
  return test_access(r).virtual_rows().virtual_lists.at(0).second;
}

// The keys of the rows the committed list mounts, in order.
std::vector<std::string> mounted_row_keys(const RuntimeCore& r, std::string_view list_path) {
  std::vector<std::string> keys;
  const auto list = r.find_path(list_path);
  if (!list) return keys;
  for (std::uint32_t i = *list + 1; i < r.arena().nodes.size(); ++i) {
    if (r.arena().nodes[i].parented() && r.arena().nodes[i].parent == *list && !r.arena().nodes[i].leaving) keys.push_back(*r.arena().nodes[i].key);
  }
  return keys;
}

void scroll_feed_to(Harness<RowFeed>& h, float y) {
  h.runtime().run_with_tx([y](states::States&, el::tx::Tx& tx) {
    tx.scrolls.push_back(el::tx::ScrollRequest{"viewport", std::nullopt, y});
    return true;
  });
  h.advance(0.01);
  h.advance(0.01);
}

TEST(VirtualRows, ATenThousandRowListMountsOnlyItsWindowAtTheHeightsLayoutGives) {
  Harness<RowFeed> h(RowFeed{}, row_feed_view, 300, 600);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  el::virtual_list::VirtualList& list = the_only_list(r);
  const std::vector<std::string> rows = mounted_row_keys(r, "viewport/list");
  ASSERT_FALSE(rows.empty());
  EXPECT_LT(rows.size(), 100U) << "only the window is mounted";
  EXPECT_EQ(rows.size(), list.end() - list.start());
  EXPECT_EQ(rows.front(), "row-" + std::to_string(list.start())) << "the row key replaces the builder's own";
  EXPECT_EQ(list.start(), 0U);
  EXPECT_EQ(static_cast<std::size_t>(h.state().builds), r.virtual_rows().rows_built);
  EXPECT_LE(r.commit().build_passes, 9U);
  // Heights come from layout; the spacer below stands in for every row not mounted.
  EXPECT_EQ(list.height("row-0"), 20.0F);
  EXPECT_EQ(list.height("row-1"), 44.0F);
  EXPECT_EQ(list.height("row-9999"), 24.0F) << "a row never measured keeps the estimate";
  const auto node = r.find_path("viewport/list");
  ASSERT_TRUE(node);
  EXPECT_NEAR(r.arena().nodes[*node].box.height(), list.content_height(), 0.5F);
  EXPECT_FALSE(CommitSteps::record_row_heights(r)) << "the viewport is covered";

  // Far down the list: the rows at the offset are mounted, the built rows are those the new
  // window needed, and none is missing at the viewport's edges.
  const int builds = h.state().builds;
  scroll_feed_to(h, 120000.0F);
  const auto viewport = r.find_path("viewport");
  ASSERT_TRUE(viewport);
  const double offset = r.scrolling().scrolls.at(r.arena().nodes[*viewport].id).y;
  EXPECT_NEAR(offset, 120000.0, 1.0);
  const std::vector<std::string> far = mounted_row_keys(r, "viewport/list");
  ASSERT_FALSE(far.empty());
  EXPECT_LT(far.size(), 100U);
  EXPECT_LT(h.state().builds - builds, 400) << "a few passes of the window, not the list";
  const auto hit = list.row_at(static_cast<float>(offset) - list.top);
  ASSERT_TRUE(hit);
  EXPECT_GE(hit->index, list.start());
  EXPECT_LT(hit->index, list.end());
  const auto first = r.find_path("viewport/list/" + far.front());
  const auto last = r.find_path("viewport/list/" + far.back());
  ASSERT_TRUE(first && last);
  const float top = r.arena().nodes[*viewport].box.y0 + static_cast<float>(offset);
  EXPECT_LE(r.arena().nodes[*first].box.y0, top) << "no gap at the top edge";
  EXPECT_GE(r.arena().nodes[*last].box.y1, top + 600.0F) << "no gap at the bottom edge";
}

// A children list of rows at the estimate: nothing a measurement changes, one pass a build.
struct WindowRows {
  std::vector<std::string> keys;
  float grown = 20.0F;  // the height of row 45
  std::string grows = "r45";
};

el::El window_rows_view(WindowRows& p) {
  el::El list = el::group().key("list").column().growth({}).virtualize(20);
  list.style.set_flex_shrink(0.0F);
  for (const std::string& k : p.keys) {
    el::El row = el::group().key(k).h(k == p.grows ? p.grown : 20.0F);
    row.style.set_flex_shrink(0.0F);
    std::move(list).child(std::move(row));
  }
  return el::group().column().child(el::group().key("viewport").h(200).column().scroll_y().child(std::move(list)));
}

WindowRows window_rows(std::size_t n) {
  WindowRows p;
  for (std::size_t i = 0; i < n; ++i) p.keys.push_back("r" + std::to_string(i));
  return p;
}

void window_rows_scroll(Harness<WindowRows>& h, float y) {
  h.runtime().run_with_tx([y](states::States&, el::tx::Tx& tx) {
    tx.scrolls.push_back(el::tx::ScrollRequest{"viewport", std::nullopt, y});
    return true;
  });
  h.advance(0.01);
  h.advance(0.01);
}

TEST(VirtualRows, RowsThatLeaveTheWindowAreDepartedAndARowGrowingAboveTheAnchorMovesTheOffset) {
  Harness<WindowRows> h(window_rows(500), window_rows_view, 300, 400);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  el::virtual_list::VirtualList& list = the_only_list(r);
  EXPECT_EQ(r.commit().build_passes, 1U) << "rows measured at the estimate ask for no other pass";
  ASSERT_EQ(list.start(), 0U);
  const std::size_t end = list.end();
  EXPECT_LT(end, 500U);
  EXPECT_EQ(mounted_row_keys(r, "viewport/list").size(), end);

  window_rows_scroll(h, 1000.0F);
  EXPECT_GT(list.start(), end) << "the window moved past the first one";
  EXPECT_TRUE(r.virtual_rows().departed_rows.contains("viewport/list/r0")) << "named by list path and row key";
  EXPECT_FALSE(r.virtual_rows().departed_rows.contains("viewport/list/" + list.keys()[list.start()]));
  EXPECT_EQ(mounted_row_keys(r, "viewport/list").front(), list.keys()[list.start()]);

  // Row 45 lies above the anchored row at 1000 (row 50) and inside the window: when it grows by
  // 40 points the offset follows, so that row 50 stays where it shows.
  const auto viewport = r.find_path("viewport");
  ASSERT_TRUE(viewport);
  const types::NodeId viewport_id = r.arena().nodes[*viewport].id;
  ASSERT_NEAR(r.scrolling().scrolls.at(viewport_id).y, 1000.0, 0.01);
  ASSERT_LE(list.start(), 45U);
  const auto shown_top = [&](std::string_view key) {
    const auto at = r.find_path("viewport/list/" + std::string(key));
    return at ? r.arena().nodes[*at].box.y0 - static_cast<float>(r.scrolling().scrolls.at(viewport_id).y) : -1.0F;
  };
  const float before = shown_top("r50");
  r.run_with_tx([](states::States& s, el::tx::Tx&) {
    s.get<WindowRows>().grown = 60.0F;
    return true;
  });
  h.advance(0.01);
  EXPECT_NEAR(r.scrolling().scrolls.at(viewport_id).y, 1040.0, 0.01);
  EXPECT_NEAR(shown_top("r50"), before, 0.01);
}

// The offset follows a row that grows above the anchored one once: the layouts after the one that
// measured it, with or without another build, and the builds after it find the rows where they
// were and move nothing. Rows added above the anchor move it by their height alone.
TEST(VirtualRows, TheOffsetFollowsARowGrowingAboveTheAnchorOnceWhateverRunsAfter) {
  Harness<WindowRows> h(window_rows(500), window_rows_view, 300, 400);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  window_rows_scroll(h, 1000.0F);
  const types::NodeId viewport = r.arena().nodes[*r.find_path("viewport")].id;
  const auto y = [&] { return r.scrolling().scrolls.at(viewport).y; };
  ASSERT_NEAR(y(), 1000.0, 0.01);
  const auto shown_top = [&](std::string_view key) {
    const auto at = r.find_path("viewport/list/" + std::string(key));
    return at ? r.arena().nodes[*at].box.y0 - static_cast<float>(y()) : -1.0F;
  };
  const float before = shown_top("r50");
  h.with_tx([](WindowRows& p, el::tx::Tx&) { p.grown = 60.0F; });
  h.advance(0.01);
  ASSERT_NEAR(y(), 1040.0, 0.01) << "row 45 grew by 40 points above the anchored row 50";
  r.request_relayout();
  h.advance(0.01);
  EXPECT_NEAR(y(), 1040.0, 0.01) << "a layout without a build";
  h.with_tx([](WindowRows&, el::tx::Tx&) {});
  h.advance(0.01);
  EXPECT_NEAR(y(), 1040.0, 0.01) << "a build that changes nothing";
  for (int i = 0; i < 5; ++i) h.advance(1.0 / 60.0);
  EXPECT_NEAR(y(), 1040.0, 0.01) << "the frames after";
  EXPECT_NEAR(shown_top("r50"), before, 0.01);

  h.with_tx([](WindowRows& p, el::tx::Tx&) {
    p.keys.insert(p.keys.begin() + 10, {"n1", "n2"});
    p.grown = 20.0F;
  });
  h.advance(0.01);
  r.request_relayout();
  h.advance(0.01);
  EXPECT_NEAR(y(), 1040.0, 0.01) << "two rows of 20 came above and row 45 shrank by 40";
  EXPECT_NEAR(shown_top("r50"), before, 0.01);
}

TEST(VirtualRows, RepeatedRowKeysAreRepairedAndReportedOnce) {
  WindowRows p;
  p.keys = {"a", "a", "a#dup1"};
  Harness<WindowRows> h(std::move(p), window_rows_view, 300, 400);
  test_access(h.runtime()).commit().key_diagnostics_sink.emplace();
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  EXPECT_EQ(the_only_list(r).keys(), (std::vector<std::string>{"a", "a#dup2", "a#dup1"}));
  EXPECT_EQ(mounted_row_keys(r, "viewport/list"), (std::vector<std::string>{"a", "a#dup2", "a#dup1"}));
  ASSERT_TRUE(r.commit().key_diagnostics_sink);
  const std::vector<std::string>& sink = *test_access(r).commit().key_diagnostics_sink;
  EXPECT_EQ(std::count(sink.begin(), sink.end(),
                       "duplicate virtual row key a under viewport/list; give rows unique keys"),
            1);
}

TEST(VirtualRows, TheNinthPassOfATurnMountsEveryRow) {
  Harness<RowFeed> h(RowFeed{.rows = 300}, row_feed_view, 300, 600);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  ASSERT_LT(the_only_list(r).end(), 300U);
  test_access(r).virtual_rows().build_pass = 8;
  el::El root = RebuildSteps::run_view(r);
  el::virtual_list::VirtualList& list = the_only_list(r);
  EXPECT_EQ(list.start(), 0U);
  EXPECT_EQ(list.end(), 300U);
  EXPECT_EQ(list.spacer_above(), 0.0F);
  EXPECT_EQ(list.spacer_below(), 0.0F);
  ASSERT_EQ(root.kids.size(), 1U);
  ASSERT_EQ(root.kids[0].kids.size(), 1U);
  EXPECT_EQ(root.kids[0].kids[0].kids.size(), 300U) << "every row is built";
}

// The rows of the feed by key, each with its node id and layout slot.
std::map<std::string, std::pair<types::NodeId, kivra_layout::store::SlotId>> row_nodes(const RuntimeCore& r) {
  std::map<std::string, std::pair<types::NodeId, kivra_layout::store::SlotId>> rows;
  const auto list = r.find_path("viewport/list");
  if (!list) return rows;
  for (std::uint32_t i = *list + 1; i < r.arena().nodes.size() && i < r.layout().slots.size(); ++i) {
    if (r.arena().nodes[i].parented() && r.arena().nodes[i].parent == *list) rows.emplace(*r.arena().nodes[i].key, std::pair{r.arena().nodes[i].id, r.layout().slots[i]});
  }
  return rows;
}

// Where each row of the feed keeps its built element, by key.
std::map<std::string, const el::El*> row_elements(const RuntimeCore& r) {
  std::map<std::string, const el::El*> rows;
  const auto list = r.find_path("viewport/list");
  if (!list) return rows;
  for (std::uint32_t i = *list + 1; i < r.arena().nodes.size() && i < r.commit().retained_tree.nodes.size(); ++i) {
    if (r.arena().nodes[i].parented() && r.arena().nodes[i].parent == *list) rows.emplace(*r.arena().nodes[i].key, &r.commit().retained_tree.nodes[i].element());
  }
  return rows;
}

// Moves the feed's viewport as a wheel does: no state changes, the lists are remounted.
void scroll_without_view(RuntimeCore& r, double y) {
  const auto viewport = r.find_path("viewport");
  ASSERT_TRUE(viewport);
  test_access(r).scrolling().scrolls.at(test_access(r).arena().nodes[*viewport].id).y = y;
  test_access(r).frame().relayout_only = true;
  r.rebuild(el::tx::Tx{});
}

// Opens the feed with its list's wide margin on, scrolled to `y` through the remount.
void open_feed_at(Harness<RowFeed>& h, double y) {
  h.advance(0.0);
  the_only_list(h.runtime()).wide_margin = true;
  scroll_without_view(h.runtime(), y);
  h.advance(0.01);
}

TEST(VirtualRowsRemount, AScrollBuildsOnlyTheRowsThatEnterAndKeptRowsKeepTheirNodes) {
  Harness<RowFeed> h(RowFeed{}, row_feed_view, 300, 600);
  open_feed_at(h, 2000.0);
  RuntimeCore& r = h.runtime();
  el::virtual_list::VirtualList& list = the_only_list(r);
  const std::uint64_t views = r.commit().view_runs;

  // The same offset again, until the window has taken in the rows it keeps: then a remount that
  // finds the window as it was builds nothing, keeps every node, and is still a remount.
  const auto offset = [&] { return r.scrolling().scrolls.at(r.arena().nodes[*r.find_path("viewport")].id).y; };
  for (int i = 0; i < 4; ++i) scroll_without_view(r, offset());
  const auto before = row_nodes(r);
  const std::uint64_t built = r.virtual_rows().rows_built;
  scroll_without_view(r, offset());
  EXPECT_EQ(r.virtual_rows().last_remount, RemountOutcome::Remounted);
  EXPECT_EQ(r.virtual_rows().rows_built, built);
  EXPECT_EQ(row_nodes(r), before);

  // Five rows further: exactly the rows that enter are built; every row that stays keeps its id
  // and its layout slot, and the view never ran.
  const std::size_t old_start = list.start();
  const std::size_t old_end = list.end();
  const auto places = row_elements(r);
  scroll_without_view(r, offset() + 160.0);
  ASSERT_EQ(r.virtual_rows().last_remount, RemountOutcome::Remounted);
  EXPECT_EQ(r.commit().view_runs, views) << "the view is not run";
  std::size_t entering = 0;
  for (std::size_t i = list.start(); i < list.end(); ++i) entering += (i < old_start || i >= old_end) ? 1 : 0;
  EXPECT_GT(entering, 0U);
  EXPECT_EQ(r.virtual_rows().rows_built - built, entering);
  const auto after = row_nodes(r);
  EXPECT_EQ(after.size(), list.end() - list.start());
  std::size_t kept = 0;
  for (const auto& [key, node] : after) {
    const auto was = before.find(key);
    if (was == before.end()) continue;
    ++kept;
    EXPECT_EQ(node, was->second) << key << " keeps its id and slot";
    EXPECT_EQ(row_elements(r).at(key), places.at(key)) << key << " keeps its element where it was";
  }
  EXPECT_EQ(kept, after.size() - entering);
  EXPECT_EQ(mounted_row_keys(r, "viewport/list").front(), list.keys()[list.start()]);
  // The kept rows, and what lies around the list, move into the new list whole instead of being
  // paired again node by node.
  std::size_t taken = 0;
  for (const memo_reuse::ReusedSpan& span : r.commit().apply_scratch.moved_nodes) taken += span.count;
  EXPECT_GE(taken, kept);
  // Once they have settled, the kept rows skip the presence pass, though the remount keeps no
  // old tree to compare them with.
  for (int i = 0; i < 3; ++i) h.advance(2.0);
  const std::size_t settled_start = list.start();
  const std::size_t settled_end = list.end();
  scroll_without_view(r, offset() + 160.0);
  ASSERT_EQ(r.virtual_rows().last_remount, RemountOutcome::Remounted);
  std::size_t stayed = 0;
  for (std::size_t i = list.start(); i < list.end(); ++i) stayed += (i >= settled_start && i < settled_end) ? 1 : 0;
  std::size_t clean = 0;
  for (const memo_reuse::CleanApplySpan& span : r.commit().clean_spans) clean += span.count;
  EXPECT_GT(stayed, 0U);
  EXPECT_GE(clean, stayed);
}

// A remounted frame lays out only what changed and takes the rest from the last frame's
// records: its boxes are those of a layout from nothing, to the bit, whichever way it scrolls.
TEST(VirtualRowsRemount, ARemountedFrameLaysOutToTheBitAsAFullLayoutDoes) {
  Harness<RowFeed> h(RowFeed{}, row_feed_view, 300, 600);
  open_feed_at(h, 3000.0);
  RuntimeCore& r = h.runtime();
  const auto offset = [&] { return r.scrolling().scrolls.at(r.arena().nodes[*r.find_path("viewport")].id).y; };
  const auto bits = [](const std::vector<layout_pass::NodeLayout>& layouts) {
    std::vector<std::uint32_t> words(layouts.size() * sizeof(layout_pass::NodeLayout) / 4);
    std::memcpy(words.data(), layouts.data(), words.size() * 4);
    return words;
  };
  // By a row of each height, by several rows, by a viewport and more, down and up.
  int remounted = 0;
  for (const double by : {32.0, 20.0, 44.0, 160.0, -64.0, -20.0, -200.0, 700.0, -1500.0, 2.5, -0.75, 3000.0}) {
    scroll_without_view(r, offset() + by);
    remounted += r.virtual_rows().last_remount == RemountOutcome::Remounted ? 1 : 0;
    const auto frame = bits(r.layout().layouts);
    test_access(r).layout().layout_store.mark_all_dirty();
    CommitSteps::compute_layout(r);
    EXPECT_EQ(frame, bits(r.layout().layouts)) << "after a scroll by " << by;
  }
  EXPECT_GT(remounted, 6);
}

// The list's growth stack records each row it mounts, whichever way the list scrolls, through
// the remount or through the view: its rows in display order, each row's top and height sorted by
// row id, and a track resting at each row's height; and the list holds each row's laid-out
// height. A scroll down mounts its new rows after the others in rising id order; a scroll up
// mounts them above, with ids higher than those below them.
TEST(VirtualRowsRemount, TheGrowthStackRecordsEveryMountedRowWhicheverWayTheListScrolls) {
  Harness<RowFeed> h(RowFeed{}, row_feed_view, 300, 600);
  open_feed_at(h, 3000.0);
  RuntimeCore& r = h.runtime();
  el::virtual_list::VirtualList& feed = the_only_list(r);
  const auto offset = [&] { return r.scrolling().scrolls.at(r.arena().nodes[*r.find_path("viewport")].id).y; };
  struct Step {
    double by;
    bool remount;
  };
  const std::vector<Step> steps = {{32.0, true},   {44.0, true},  {-64.0, true}, {-20.0, true}, {-700.0, true},
                                   {160.0, false}, {-32.0, false}, {2.5, true},  {-1500.0, true}, {3000.0, true}};
  int unsorted = 0;
  for (const Step& step : steps) {
    if (step.remount) {
      scroll_without_view(r, offset() + step.by);
    } else {
      test_access(r).scrolling().scrolls.at(test_access(r).arena().nodes[*r.find_path("viewport")].id).y = offset() + step.by;
      test_access(r).frame().relayout_only = false;
      r.rebuild(el::tx::Tx{});
    }
    const auto list = r.find_path("viewport/list");
    ASSERT_TRUE(list);
    const types::Stack& stack = test_access(r).growth().stacks.at(test_access(r).arena().nodes[*list].id);
    std::vector<std::uint64_t> rows;
    std::vector<std::pair<std::uint64_t, float>> tops;
    std::vector<std::pair<std::uint64_t, float>> heights;
    for (std::uint32_t i = *list + 1; i < r.arena().nodes.size(); ++i) {
      const types::Node& node = test_access(r).arena().nodes[i];
      if (!node.parented() || node.parent != *list || node.leaving) continue;
      rows.push_back(node.id.value);
      tops.emplace_back(node.id.value, node.box.y0 - r.arena().nodes[*list].box.y0);
      heights.emplace_back(node.id.value, node.box.height());
      const auto track = r.growth().row_tracks.find(node.id.value);
      ASSERT_NE(track, r.growth().row_tracks.end()) << *node.key << " after a scroll by " << step.by;
      EXPECT_EQ(track->second.target, node.box.height()) << *node.key;
      EXPECT_TRUE(track->second.at_rest()) << *node.key;
      EXPECT_EQ(feed.height(*node.key), r.layout().layouts[i].size[1]) << *node.key;
    }
    unsorted += std::ranges::is_sorted(rows) ? 0 : 1;
    std::ranges::sort(tops);
    std::ranges::sort(heights);
    EXPECT_EQ(stack.rows, rows) << "after a scroll by " << step.by;
    EXPECT_EQ(stack.tops, tops) << "after a scroll by " << step.by;
    EXPECT_EQ(stack.heights, heights) << "after a scroll by " << step.by;
    EXPECT_EQ(r.growth().row_tracks.size(), rows.size()) << "the tracks of rows that left go with them";
  }
  EXPECT_GT(unsorted, 2) << "scrolls up mount rows out of id order";
}

// A scroll request that changes no state, as a wheel gives, through the ordinary frame loop: the
// list is remounted, and the view never runs again.
TEST(VirtualRowsRemount, AScrollInTheFrameLoopRemountsARowSourceListWithoutTheView) {
  Harness<RowFeed> h(RowFeed{}, row_feed_view, 300, 600);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const std::uint64_t views = r.commit().view_runs;
  const std::uint64_t remounts = r.virtual_rows().remounts;
  const std::uint64_t built = r.virtual_rows().rows_built;
  const int builds = h.state().builds;
  for (const float y : {2000.0F, 2400.0F, 2800.0F}) {
    r.run_with_tx([y](states::States&, el::tx::Tx& tx) {
      tx.scrolls.push_back(el::tx::ScrollRequest{"viewport", std::nullopt, y});
      return false;
    });
    for (int frame = 0; frame < 4; ++frame) h.advance(0.01 * (frame + 1) + y / 1000.0);
  }
  EXPECT_EQ(r.commit().view_runs, views) << "the view is not run for a scroll";
  EXPECT_GT(r.virtual_rows().remounts, remounts);
  EXPECT_EQ(h.state().builds - builds, static_cast<int>(r.virtual_rows().rows_built - built)) << "every row built was a remount's";
  const el::virtual_list::VirtualList& list = the_only_list(r);
  const double offset = r.scrolling().scrolls.at(r.arena().nodes[*r.find_path("viewport")].id).y;
  ASSERT_NEAR(offset, 2800.0, 1.0);
  const auto top = list.row_at(static_cast<float>(offset));
  const auto bottom = list.row_at(static_cast<float>(offset) + 599.0F);
  ASSERT_TRUE(top && bottom);
  EXPECT_GE(top->index, list.start());
  EXPECT_LT(bottom->index, list.end()) << "the rows in view are mounted";
  EXPECT_EQ(mounted_row_keys(r, "viewport/list").front(), list.keys()[list.start()]);
}

TEST(VirtualRowsRemount, AnEnteringRowThatHoldsAListOfItsOwnBuildsTheWholeView) {
  struct Nested {};
  Harness<Nested> h(Nested{}, [](Nested&) {
    auto source = std::make_shared<el::virtual_rows::RowSource>();
    source->count = 400;
    source->key = [](states::States&, std::uint64_t i) { return "row-" + std::to_string(i); };
    source->build = [](states::States&, std::uint64_t i) {
      el::El row = el::group().h(20);
      row.style.set_flex_shrink(0.0F);
      if (i != 300) return row;
      // Row 300 scrolls a list of its own.
      el::El inner = el::group().key("list").column().growth({}).virtualize(10).child(el::group().key("a").h(10));
      return std::move(row).child(el::group().key("inner").h(20).column().scroll_y().child(std::move(inner)));
    };
    el::El list = el::group().key("list").column().growth({}).virtual_rows(std::move(source), 20);
    list.style.set_flex_shrink(0.0F);
    return el::group().column().child(el::group().key("viewport").h(200).column().scroll_y().child(std::move(list)));
  }, 300, 200);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  ASSERT_EQ(r.virtual_rows().virtual_lists.size(), 1U);
  test_access(r).virtual_rows().virtual_lists[0].second.wide_margin = true;
  const std::uint64_t views = r.commit().view_runs;
  const auto viewport = r.find_path("viewport");
  ASSERT_TRUE(viewport);
  test_access(r).scrolling().scrolls.at(test_access(r).arena().nodes[*viewport].id).y = 300 * 20.0;
  test_access(r).frame().relayout_only = true;
  r.rebuild(el::tx::Tx{});
  EXPECT_EQ(r.virtual_rows().last_remount, RemountOutcome::NeedsFullBuild);
  EXPECT_GT(r.commit().view_runs, views) << "the whole view is built";
  EXPECT_TRUE(r.find_path("viewport/list/row-300/inner/list/a")) << "and the row's own list is mounted";
  EXPECT_EQ(r.virtual_rows().virtual_lists.size(), 2U);
}

// A row-source list "list" of `count` rows "row-{i}", each `height` tall and holding a "label"
// half as tall, against an estimate of `estimate`.
el::El labelled_rows_list(std::size_t count, float height, float estimate) {
  auto source = std::make_shared<el::virtual_rows::RowSource>();
  source->count = count;
  source->key = [](states::States&, std::uint64_t i) { return "row-" + std::to_string(i); };
  source->build = [height](states::States&, std::uint64_t) {
    el::El row = el::group().h(height).child(el::group().key("label").h(height / 2));
    row.style.set_flex_shrink(0.0F);
    return row;
  };
  el::El list = el::group().key("list").column().growth({}).virtual_rows(std::move(source), estimate);
  list.style.set_flex_shrink(0.0F);
  return list;
}

// Rows of 12 points against an estimate of 24: a window chosen far down by the estimate covers
// only half its viewport once its rows are laid out.
struct ShortFeed {};

el::El short_feed_view(ShortFeed&) {
  return el::group().column().child(
      el::group().key("viewport").h(600).column().scroll_y().child(labelled_rows_list(10000, 12.0F, 24.0F)));
}

// Everything of the node list and the retained tree that a taken-back commit must leave as it was.
struct ListPicture {
  std::vector<std::tuple<std::uint64_t, std::string, std::uint32_t, std::string, bool, bool, float, float>> nodes;
  std::vector<std::string> elements;
  std::vector<kivra_layout::store::SlotId> slots;
  std::uint64_t commits = 0;
  bool operator==(const ListPicture&) const = default;
};

ListPicture list_picture(const RuntimeCore& r) {
  ListPicture p;
  for (const types::Node& n : r.arena().nodes) {
    p.nodes.emplace_back(n.id.value, n.path ? *n.path : "-", n.parent, n.key.value_or("-"), n.leaving, n.hidden, n.box.y0,
                         n.box.height());
  }
  for (const BuiltNode& b : r.commit().retained_tree.nodes) p.elements.push_back(b.element().key_text.value_or("-"));
  p.slots = r.layout().slots;
  p.commits = r.arena().commit_count;
  return p;
}

TEST(VirtualRowsRemount, WhenTheHeightsAskForAnotherPassTheNodeListIsAsBeforeTheSplice) {
  Harness<ShortFeed> h(ShortFeed{}, short_feed_view, 300, 600);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  r.set_text_system(testing::text_config().text);
  const types::NodeId viewport = r.arena().nodes[*r.find_path("viewport")].id;

  // The splice and its commit on their own: the commit takes itself back whole.
  const ListPicture before = list_picture(r);
  ASSERT_GT(before.elements.size(), 10U);
  test_access(r).scrolling().scrolls.at(viewport).y = 60000.0;
  BuiltTree tree;
  ASSERT_EQ(CommitSteps::remount_virtuals(r, tree), RemountOutcome::Remounted);
  ASSERT_TRUE(r.commit().retained_tree.nodes.empty()) << "the splice moved the retained tree out";
  r.apply(std::move(tree), el::tx::Tx{});
  ASSERT_TRUE(r.virtual_rows().rows_uncovered) << "rows of half the estimate leave the viewport uncovered";
  EXPECT_EQ(list_picture(r), before);
  test_access(r).virtual_rows().rows_uncovered = false;

  // Through the rebuild: the outcome says so, and the view's build is the turn's one commit.
  const std::uint64_t views = r.commit().view_runs;
  const std::uint32_t text_commits = r.layout().text->commit();
  scroll_without_view(r, 90000.0);
  EXPECT_EQ(r.virtual_rows().last_remount, RemountOutcome::HeightsChanged);
  EXPECT_GT(r.commit().view_runs, views);
  EXPECT_EQ(r.arena().commit_count, before.commits + 1);
  EXPECT_EQ(r.layout().text->commit(), text_commits + 1);
  EXPECT_FALSE(CommitSteps::record_row_heights(r)) << "the view's pass mounts rows over the whole viewport";
  const el::virtual_list::VirtualList& list = test_access(r).virtual_rows().virtual_lists.at(0).second;
  const std::vector<std::string> rows = mounted_row_keys(r, "viewport/list");
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front(), list.keys()[list.start()]);
  EXPECT_GE(rows.size() * 12U, 600U);
}

// Two row-source lists of 1,000 rows, each in a viewport of its own, one above the other.
struct TwoFeeds {};

el::El two_feeds_view(TwoFeeds&) {
  const auto list = [] { return labelled_rows_list(1000, 20.0F, 20.0F); };
  return el::group().column()
      .child(el::group().key("top").h(200).column().scroll_y().child(list()))
      .child(el::group().key("between").h(10))
      .child(el::group().key("bottom").h(200).column().scroll_y().child(list()));
}

TEST(VirtualRowsRemount, TwoListsAreSplicedInNodeOrderWhateverTheOrderOfTheirRecords) {
  Harness<TwoFeeds> h(TwoFeeds{}, two_feeds_view, 300, 410);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  ASSERT_EQ(r.virtual_rows().virtual_lists.size(), 2U);
  for (auto& [path, list] : test_access(r).virtual_rows().virtual_lists) list.wide_margin = true;
  // The records in the reverse of their nodes' order.
  std::ranges::reverse(test_access(r).virtual_rows().virtual_lists);
  ASSERT_EQ(r.virtual_rows().virtual_lists.front().first, "bottom/list");
  r.set_text_system(testing::text_config().text);
  const std::uint64_t views = r.commit().view_runs;
  const types::NodeId between = r.arena().nodes[*r.find_path("between")].id;
  const std::uint32_t text_commits = r.layout().text->commit();

  test_access(r).scrolling().scrolls.at(test_access(r).arena().nodes[*r.find_path("top")].id).y = 4000.0;
  test_access(r).scrolling().scrolls.at(test_access(r).arena().nodes[*r.find_path("bottom")].id).y = 10000.0;
  test_access(r).frame().relayout_only = true;
  r.rebuild(el::tx::Tx{});
  ASSERT_EQ(r.virtual_rows().last_remount, RemountOutcome::Remounted);
  EXPECT_EQ(r.commit().view_runs, views);
  EXPECT_EQ(r.layout().text->commit(), text_commits + 1) << "a remounting commit ends the text system's commit once";
  EXPECT_EQ(r.arena().nodes[*r.find_path("between")].id, between) << "the nodes between the lists move over whole";
  for (std::uint32_t i = 0; i < r.arena().nodes.size(); ++i) {
    if (r.arena().nodes[i].parented()) {
      EXPECT_LT(r.arena().nodes[i].parent, i) << "the node list stays in pre-order";
    }
  }
  for (const auto& [path, list] : r.virtual_rows().virtual_lists) {
    const std::vector<std::string> rows = mounted_row_keys(r, path);
    ASSERT_EQ(rows.size(), list.end() - list.start()) << path;
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], list.keys()[list.start() + i]) << path;
    EXPECT_TRUE(r.find_path(path + "/" + rows.front() + "/label")) << "an entering row is flattened whole";
  }
  EXPECT_GE(r.virtual_rows().virtual_lists[1].second.start(), 150U);
  EXPECT_GE(r.virtual_rows().virtual_lists[0].second.start(), 450U);
  EXPECT_LT(*r.find_path("top/list"), *r.find_path("between"));
  EXPECT_LT(*r.find_path("between"), *r.find_path("bottom/list"));
}

TEST(VirtualRowsRemount, AListThatLeavesTheTreeIsForgottenAndTheOneLeftStillRemounts) {
  struct Pages {
    bool second = false;
  };
  Harness<Pages> h(Pages{}, [](Pages& p) {
    el::El root = two_feeds_view(*std::make_unique<TwoFeeds>());
    if (p.second) root.kids.erase(root.kids.begin());  // the top list's page goes
    return root;
  }, 300, 410);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  ASSERT_EQ(r.virtual_rows().virtual_lists.size(), 2U);
  r.run_with_tx([](states::States& s, el::tx::Tx&) {
    s.get<Pages>().second = true;
    return true;
  });
  h.advance(0.01);
  ASSERT_EQ(r.virtual_rows().virtual_lists.size(), 1U);
  EXPECT_EQ(r.virtual_rows().virtual_lists[0].first, "bottom/list");
  test_access(r).virtual_rows().virtual_lists[0].second.wide_margin = true;
  const std::uint64_t views = r.commit().view_runs;
  test_access(r).scrolling().scrolls.at(test_access(r).arena().nodes[*r.find_path("bottom")].id).y = 6000.0;
  test_access(r).frame().relayout_only = true;
  r.rebuild(el::tx::Tx{});
  EXPECT_EQ(r.virtual_rows().last_remount, RemountOutcome::Remounted);
  EXPECT_EQ(r.commit().view_runs, views);
}

// A tree of `parents` (one entry per node) whose elements all carry the mount-quietly flag.
BuiltTree quiet_tree(const std::vector<std::uint32_t>& parents) {
  BuiltTree tree;
  for (std::size_t i = 0; i < parents.size(); ++i) {
    const std::string path = "n" + std::to_string(i);
    BuiltNode node{static_cast<std::uint32_t>(tree.paths.size()), static_cast<std::uint32_t>(path.size()), parents[i],
                   el::group().key(path), 0};
    node.writable_element().mount_quietly = true;
    tree.paths += path;
    tree.nodes.push_back(std::move(node));
  }
  return tree;
}

TEST(MoveSlice, MovesARunInOrderAndOnlyAKeptRowsRootKeepsItsFlag) {
  constexpr std::uint32_t none = types::none_position;
  struct Case {
    std::uint32_t start, end;
    std::uint8_t flag;
    std::vector<bool> quiet;  // per moved node
  };
  // A root, a row [1, 4) with a child and a grandchild, and a second row [4, 5).
  const std::vector<std::uint32_t> parents{none, 0, 1, 2, 0};
  for (const Case& c : {Case{1, 4, 1, {true, false, false}}, Case{1, 4, 0, {false, false, false}},
                        Case{1, 4, commit::remount::no_flag, {false, false, false}}, Case{4, 5, 1, {true}},
                        Case{3, 3, 1, {}}, Case{4, 2, 1, {}}}) {
    SCOPED_TRACE(::testing::Message() << "[" << c.start << ", " << c.end << ") flag " << int(c.flag));
    BuiltTree from = quiet_tree(parents);
    BuiltTree to;
    std::vector<std::uint32_t> remap(parents.size(), none);
    commit::remount::move_slice(from, 0, 1, to, remap, commit::remount::no_flag);
    ASSERT_EQ(to.nodes.size(), 1U);
    EXPECT_FALSE(to.nodes[0].element().mount_quietly);
    to.reused.back().unchanged = false;  // as a list's own run, whose spacers change
    commit::remount::move_slice(from, c.start, c.end, to, remap, c.flag);
    ASSERT_EQ(to.nodes.size(), 1 + c.quiet.size());
    EXPECT_EQ(to.reused.size(), c.quiet.empty() ? 1U : 2U) << "an empty run appends no span";
    for (std::size_t i = 0; i < c.quiet.size(); ++i) {
      const BuiltNode& moved = to.nodes[1 + i];
      const std::uint32_t was = c.start + static_cast<std::uint32_t>(i);
      EXPECT_EQ(moved.element().mount_quietly, c.quiet[i]) << i;
      EXPECT_EQ(to.path(moved), "n" + std::to_string(was));
      EXPECT_EQ(*moved.element().key_text, "n" + std::to_string(was)) << "the element moves with its node";
      EXPECT_EQ(moved.parent, remap[parents[was]]) << "the parent is its new position";
      EXPECT_EQ(remap[was], 1 + i);
    }
    if (!c.quiet.empty()) {
      const memo_reuse::ReusedSpan& span = to.reused.back();
      EXPECT_EQ(span.new_start, 1U);
      EXPECT_EQ(span.old_start, c.start);
      EXPECT_EQ(span.count, c.end - c.start);
    }
  }
  // Kept rows one after the other in both trees are one run; a run that is no kept row, or a row
  // after a gap, starts its own.
  BuiltTree from = quiet_tree({none, 0, 0, 0, 0, 0});
  BuiltTree to;
  std::vector<std::uint32_t> remap(6, none);
  commit::remount::move_slice(from, 0, 1, to, remap, commit::remount::no_flag);
  to.reused.back().unchanged = false;  // a list's own run, whose spacers change
  commit::remount::move_slice(from, 1, 2, to, remap, 1);
  commit::remount::move_slice(from, 2, 3, to, remap, 0);
  commit::remount::move_slice(from, 3, 4, to, remap, commit::remount::no_flag);
  commit::remount::move_slice(from, 5, 6, to, remap, 0);
  EXPECT_EQ(to.reused, (std::vector<memo_reuse::ReusedSpan>{{0, 0, 1, true, true, false},
                                                           {1, 1, 2, true, true, true},
                                                           {3, 3, 1, true, true, true},
                                                           {4, 5, 1, true, true, true}}));
}

// Kept rows moved together give what moving them one by one gives: the same nodes, paths, flags
// and spans, also where the retained tree's paths do not lie one after the other.
TEST(MoveSlice, KeptRowsMovedTogetherMatchThemMovedOneByOne) {
  constexpr std::uint32_t none = types::none_position;
  // A root, a list, and rows [2, 4) with a child, [4, 5), [5, 7) with a child.
  const std::vector<std::uint32_t> parents{none, 0, 1, 2, 1, 1, 5};
  const std::vector<commit::remount::KeptRow> rows{{2, 1}, {4, 0}, {5, 1}};
  for (const bool gap : {false, true}) {
    SCOPED_TRACE(gap ? "paths with a gap" : "paths one after the other");
    const auto make = [&] {
      BuiltTree tree = quiet_tree(parents);
      if (gap) {
        // Node 5's path is stored after some other bytes, as a tree spliced before may hold it.
        tree.paths.insert(tree.nodes[5].path_start, "xyz");
        for (std::size_t i = 5; i < tree.nodes.size(); ++i) tree.nodes[i].path_start += 3;
      }
      return tree;
    };
    BuiltTree one_from = make();
    BuiltTree all_from = make();
    BuiltTree one;
    BuiltTree all;
    std::vector<std::uint32_t> one_remap(parents.size(), none);
    std::vector<std::uint32_t> all_remap(parents.size(), none);
    commit::remount::move_slice(one_from, 0, 2, one, one_remap, commit::remount::no_flag);
    commit::remount::move_slice(all_from, 0, 2, all, all_remap, commit::remount::no_flag);
    one.reused.back().unchanged = false;  // a list's own run, whose spacers change
    all.reused.back().unchanged = false;
    commit::remount::move_slice(one_from, 2, 4, one, one_remap, 1);
    commit::remount::move_slice(one_from, 4, 5, one, one_remap, 0);
    commit::remount::move_slice(one_from, 5, 7, one, one_remap, 1);
    commit::remount::move_rows(all_from, 2, 7, rows, all, all_remap);
    ASSERT_EQ(all.nodes.size(), one.nodes.size());
    for (std::size_t i = 0; i < one.nodes.size(); ++i) {
      EXPECT_EQ(all.path(all.nodes[i]), one.path(one.nodes[i])) << i;
      EXPECT_EQ(all.path(all.nodes[i]), "n" + std::to_string(i)) << i;
      EXPECT_EQ(all.nodes[i].parent, one.nodes[i].parent) << i;
      EXPECT_EQ(all.nodes[i].element().mount_quietly, one.nodes[i].element().mount_quietly) << i;
      EXPECT_EQ(*all.nodes[i].element().key_text, "n" + std::to_string(i)) << i;
    }
    EXPECT_EQ(all.nodes[2].element().mount_quietly, true);
    EXPECT_EQ(all.nodes[5].element().mount_quietly, true);
    EXPECT_EQ(all.nodes[6].element().mount_quietly, false) << "what lies inside a row mounts as it is";
    EXPECT_EQ(all_remap, one_remap);
    EXPECT_EQ(all.reused, one.reused);
  }
}

// A row-source list whose key function counts its calls, with or without a rows revision.
struct Revised {
  std::uint64_t rows = 50;
  bool revised = false;
  std::uint64_t revision = 1;
  bool pinned = false;
  int key_calls = 0;
};

el::El revised_view(Revised& v) {
  auto source = std::make_shared<el::virtual_rows::RowSource>();
  source->count = v.rows;
  source->key = [](states::States& s, std::uint64_t i) {
    ++s.get<Revised>().key_calls;
    return "row-" + std::to_string(i);
  };
  source->build = [](states::States&, std::uint64_t) {
    el::El row = el::group().h(20);
    row.style.set_flex_shrink(0.0F);
    return row;
  };
  el::El list = el::group().key("list").column().growth({}).virtual_rows(std::move(source), 20);
  if (v.revised) list = std::move(list).rows_revision(v.revision);
  list.style.set_flex_shrink(0.0F);
  el::El viewport = el::group().key("viewport").h(100).column();
  viewport = v.pinned ? std::move(viewport).scroll_pinned() : std::move(viewport).scroll_y();
  return el::group().column().child(std::move(viewport).child(std::move(list)));
}

TEST(VirtualRows, AnUnchangedRevisionSkipsTheKeysAndAPinnedListHoldsNoAnchor) {
  struct Case {
    const char* what;
    bool revised;
    std::uint64_t rows;
    bool pinned;
    bool snap;
    bool keys_asked;  // on the second build
  };
  const Case cases[] = {
      {"the same count and revision", true, 50, false, false, false},
      {"no revision: every key is compared", false, 50, false, false, true},
      {"zero rows", false, 0, false, false, false},
      {"a bottom-pinned viewport, snapping", true, 50, true, true, false},
  };
  for (const Case& c : cases) {
    Harness<Revised> h(Revised{.rows = c.rows, .revised = c.revised, .pinned = c.pinned}, revised_view, 300, 400);
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    test_access(r).commit().step_context.snap = c.snap;
    const int calls = h.state().key_calls;
    r.rebuild(el::tx::Tx{});
    const el::virtual_list::VirtualList& list = the_only_list(r);
    EXPECT_EQ(h.state().key_calls > calls, c.keys_asked) << c.what;
    EXPECT_EQ(list.rows(), c.rows) << c.what;
    if (c.rows == 0) {
      EXPECT_EQ(list.end(), 0U) << c.what;
      EXPECT_EQ(list.spacer_above() + list.spacer_below(), 0.0F) << c.what;
      EXPECT_TRUE(mounted_row_keys(r, "viewport/list").empty()) << c.what;
    }
    if (c.pinned) {
      EXPECT_FALSE(list.anchor()) << c.what << ": a pinned list keeps no anchor";
      EXPECT_EQ(list.end(), c.rows) << c.what << ": the last rows are mounted";
    } else if (c.rows > 0) {
      ASSERT_TRUE(list.anchor()) << c.what;
      EXPECT_EQ(list.anchor()->key, "row-0") << c.what;
    }
  }
}

struct FaultyList {
  int fault = 0;
};

el::El faulty_list_view(FaultyList& f) {
  auto source = std::make_shared<el::virtual_rows::RowSource>();
  source->count = 3;
  source->key = [](states::States&, std::uint64_t i) { return "r" + std::to_string(i); };
  source->build = [](states::States&, std::uint64_t) { return el::group().h(10); };
  el::El list = el::group().key("list").column();
  switch (f.fault) {
    case 0: list = std::move(list).virtualize(10); break;  // no growth spec
    case 1: list = std::move(list).growth({}).virtualize(10); break;
    case 2: {
      list = std::move(list).growth({}).virtualize(10);
      list.style.set_pad_top(kivra_layout::style::Length::percent(10));
      break;
    }
    case 3: list = std::move(std::move(list).growth({}).virtual_rows(source, 10)).child(el::group().key("x")); break;
    default: list = std::move(std::move(list).growth({}).virtualize(10)).child(el::group().h(10)); break;
  }
  el::El scroller = el::group().key("viewport").h(100).scroll_y();
  if (f.fault == 1) return el::group().child(std::move(list));  // no scroll viewport above it
  return el::group().child(std::move(scroller).child(std::move(list)));
}

TEST(VirtualRowsDeathTest, TheFiveDeclarationFaultsStopWithWhatToMend) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    int fault;
    const char* message;
  };
  const Case cases[] = {
      {0, "`.virtualize\\(..\\)` at viewport/list needs `.growth\\(GrowthSpec\\)` on the same element"},
      {1, "virtual stack must be the direct child of a scroll viewport"},
      {2, "virtual stack padding must be in points"},
      {3, "`.virtual_rows\\(..\\)` at viewport/list builds its own rows; it takes no children"},
      {4, "virtual rows require stable keys"},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(
        {
          Harness<FaultyList> h(FaultyList{c.fault}, faulty_list_view);
          h.advance(0.0);
        },
        c.message)
        << c.fault;
  }
}

// Every node of `r` has the box a fresh runtime `fresh` of the same state gives the node of its
// path, and a laid-out text where that one has one.
void expect_as_fresh(const RuntimeCore& r, const RuntimeCore& fresh) {
  ASSERT_EQ(r.arena().nodes.size(), fresh.arena().nodes.size());
  for (std::uint32_t i = 0; i < r.arena().nodes.size(); ++i) {
    const std::string path(r.commit().retained_tree.path(r.commit().retained_tree.nodes[i]));
    const auto at = fresh.find_path(path);
    ASSERT_TRUE(at.has_value()) << path;
    const Rect a = r.arena().nodes[i].box;
    const Rect b = fresh.arena().nodes[*at].box;
    EXPECT_TRUE(a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1)
        << path << " at (" << a.x0 << ", " << a.y0 << ")-(" << a.x1 << ", " << a.y1 << "), fresh (" << b.x0 << ", "
        << b.y0 << ")-(" << b.x1 << ", " << b.y1 << ")";
    EXPECT_EQ(r.layout().text_layouts.at(i) != nullptr, fresh.layout().text_layouts.at(*at) != nullptr) << path;
  }
}

// A memoised part below a header whose height changes, so that each rebuild reuses the part in
// a new place. The part holds one thing the measure walk or the layout pass must still find in a
// reused memo.
struct MemoPart {
  int kind = 0;  // 0 a virtual list, 1 an anchored node, 2 a fitted aspect, 3 a wrapping text
  float header = 10.0F;
  std::shared_ptr<int> builds = std::make_shared<int>(0);
};

el::El memo_part(int kind) {
  switch (kind) {
    case 0: {
      el::El list = el::group().key("list").column().growth({}).virtualize(20);
      list.style.set_flex_shrink(0.0F);
      for (int i = 0; i < 40; ++i) {
        el::El row = el::group().key("r" + std::to_string(i)).h(20);
        row.style.set_flex_shrink(0.0F);
        std::move(list).child(std::move(row));
      }
      return el::group().key("part").column().child(el::group().key("viewport").h(100).column().scroll_y().child(std::move(list)));
    }
    case 1:
      return el::group()
          .key("part")
          .column()
          .child(el::group().key("target").size(40, 20))
          .child(el::group().key("pop").size(30, 10).anchor(el::Anchor{"target", 4.0F}));
    case 2: {
      el::El fitted = el::group().key("fitted");
      fitted.rare_mut().fit_aspect = 2.0F;
      return el::group().key("part").row().size(120, 40).child(std::move(fitted));
    }
    default:
      return el::group().key("part").column().w(60).child(el::text("several words that wrap").key("words").wrap());
  }
}

el::El memo_part_view(MemoPart& s) {
  const int kind = s.kind;
  std::shared_ptr<int> builds = s.builds;
  return el::group()
      .column()
      .child(el::group().key("header").h(s.header))
      .child(el::memo("part", [kind, builds] {
        ++*builds;
        return memo_part(kind);
      }));
}

// What the measure walk and the layout pass look for inside a subtree is found in a memoised one
// reused unchanged, as in the same view laid out from nothing: a virtual list's window, an
// anchored node's place, a fitted aspect's size and a text's layout.
TEST(MemoReuseMeasure, WhatTheWalkAndThePassLookForIsFoundInsideAReusedMemo) {
  const char* const kinds[] = {"a virtual list", "an anchored node", "a fitted aspect", "a wrapping text"};
  for (int kind = 0; kind < 4; ++kind) {
    SCOPED_TRACE(kinds[kind]);
    Runtime<MemoPart> r(MemoPart{kind}, kivra::testing::text_config(), memo_part_view);
    r.advance(0.0, 0.0);
    for (const float header : {30.0F, 5.0F}) {
      r.run_with_tx([header](states::States& s, el::tx::Tx&) {
        s.get<MemoPart>().header = header;
        return true;
      });
      r.advance(0.01, 0.0);
      EXPECT_EQ(*r.state().builds, 1) << "the part is reused, not built again";
      Runtime<MemoPart> fresh(MemoPart{kind, header}, kivra::testing::text_config(), memo_part_view);
      fresh.advance(0.0, 0.0);
      SCOPED_TRACE("header " + std::to_string(header));
      expect_as_fresh(r, fresh);
      switch (kind) {
        case 0: {
          const auto mounted = mounted_row_keys(r, "part/viewport/list");
          EXPECT_FALSE(mounted.empty());
          EXPECT_LT(mounted.size(), 40U) << "only the window's rows are mounted";
          EXPECT_EQ(mounted, mounted_row_keys(fresh, "part/viewport/list"));
          break;
        }
        case 1: {
          const Rect target = r.arena().nodes.at(r.find_path("part/target").value()).box;
          const Rect pop = r.arena().nodes.at(r.find_path("part/pop").value()).box;
          EXPECT_FLOAT_EQ(pop.y0, target.y1 + 4.0F) << "the pop-over sits below its anchor";
          EXPECT_FLOAT_EQ(target.y0, header);
          break;
        }
        case 2: {
          const Rect fitted = r.arena().nodes.at(r.find_path("part/fitted").value()).box;
          EXPECT_GT(fitted.width(), 0.0F);
          EXPECT_FLOAT_EQ(fitted.width(), 80.0F) << "the aspect holds against the 40-point height";
          break;
        }
        default:
          EXPECT_NE(r.layout().text_layouts.at(r.find_path("part/words").value()), nullptr) << "the text is laid out";
      }
    }
  }
}

// Memoised rows straight under the root, as a long list of unchanged rows is written: each row's
// memo key names its height, so that a resized row is built again under its old element key.
struct MemoRows {
  std::vector<std::pair<int, float>> rows{{0, 24.0F}, {1, 24.0F}, {2, 24.0F}, {3, 24.0F}};
  float gap = 0.0F;
};

el::El memo_rows_view(MemoRows& s) {
  el::El root = el::group().column().gap(s.gap);
  for (const auto& [id, height] : s.rows) {
    const std::string key = "row" + std::to_string(id);
    std::move(root).child(el::memo(key + "@" + std::to_string(height), [key, height] {
      return el::group().key(key).row().h(height).child(el::text("Row").key("label"));
    }));
  }
  return root;
}

// The root's cached layout outlives a rebuild that changed nothing in it, and only then: each
// change a column's layout reads (a row added, removed, moved or resized, the column's own style)
// lays it out again, to the boxes a fresh runtime gives. Whether a layout ran is read from a
// kept row's place in the layout store, moved aside before the turn: a layout run writes every
// child's place again, a cached one writes none.
TEST(MemoReuseMeasure, AnUnchangedMemoisedColumnKeepsItsLayoutAndAChangedOneIsLaidOutAgain) {
  struct Case {
    const char* name;
    std::function<void(MemoRows&)> change;
  };
  const Case cases[] = {
      {"nothing", [](MemoRows&) {}},
      {"a row added", [](MemoRows& s) { s.rows.insert(s.rows.begin() + 2, {9, 24.0F}); }},
      {"a row removed", [](MemoRows& s) { s.rows.erase(s.rows.begin() + 2); }},
      {"two rows swapped", [](MemoRows& s) { std::swap(s.rows[1], s.rows[2]); }},
      {"a row resized", [](MemoRows& s) { s.rows[2].second = 40.0F; }},
      {"the column's gap", [](MemoRows& s) { s.gap = 6.0F; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime<MemoRows> r(MemoRows{}, kivra::testing::text_config(), memo_rows_view);
    r.advance(0.0, 0.0);
    const el::tx::Tx frame_tx;
    r.rebuild(frame_tx);
    const auto last = r.find_path("row3");
    ASSERT_TRUE(last.has_value());
    float& placed = test_access(r).layout().layout_store.slot(test_access(r).layout().slots.at(*last)).location[1];
    const float was = placed;
    placed = -1000.0F;
    c.change(r.state());
    r.rebuild(frame_tx);
    const bool unchanged = std::string_view(c.name) == "nothing";
    if (unchanged) {
      EXPECT_EQ(r.layout().layout_store.slot(r.layout().slots.at(*last)).location[1], -1000.0F) << "the column was laid out again";
      test_access(r).layout().layout_store.slot(test_access(r).layout().slots.at(*last)).location[1] = was;
      r.rebuild(frame_tx);
    }
    r.advance(0.01, 0.0);
    Runtime<MemoRows> fresh(r.state(), kivra::testing::text_config(), memo_rows_view);
    fresh.advance(0.0, 0.0);
    expect_as_fresh(r, fresh);
  }
}

}  // namespace
}  // namespace kivra::runtime

// A flex container of many children keeps what it derived from each child from run to run, and
// a single line of them is placed in one pass. These tests move a window over a long run of
// children, as a virtual list's remount does, change what the line reads, and check that every
// box matches, to the bit, a layout of the same tree in a store that has seen nothing, by a tree
// that keeps no record and so takes every step of the algorithm.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kivra_layout/store/flatten_test_support.hpp"
#include "kivra_layout/store/layout_store.hpp"
#include "kivra_layout/view/layout_store_view.hpp"

namespace kivra_layout::engine {
namespace {

using style::CompactStyle;
using style::Length;

struct TreeNode {
  std::uint64_t key = 0;
  CompactStyle style;
  std::vector<TreeNode> kids;
  std::uint64_t fingerprint = 0;  // no measured leaves here
};

// The store's tree without the containers' records.
class WithoutRecords final : public LayoutTree {
 public:
  explicit WithoutRecords(view::LayoutStoreView& view) : view_(view) {}
  std::size_t child_count(NodeId node) const override { return view_.child_count(node); }
  NodeId child(NodeId node, std::size_t index) const override { return view_.child(node, index); }
  const style::Style& style(NodeId node) override { return view_.style(node); }
  std::optional<LayoutOutput> cache_get(NodeId node, const LayoutInput& input) override {
    return view_.cache_get(node, input);
  }
  void cache_store(NodeId node, const LayoutInput& input, const LayoutOutput& output) override {
    view_.cache_store(node, input, output);
  }
  void cache_clear(NodeId node) override { view_.cache_clear(node); }
  void set_layout(NodeId node, const Layout& layout) override { view_.set_layout(node, layout); }
  void set_grid_details(NodeId node, std::unique_ptr<GridDetails> details) override {
    view_.set_grid_details(node, std::move(details));
  }
  LayoutOutput compute_child_layout(NodeId node, const LayoutInput& input) override {
    return compute_by_display(*this, node, input, nullptr);
  }

 private:
  view::LayoutStoreView& view_;
};

// Flattens and lays out the tree, with the records or without; answers every node's box by key,
// as bits.
std::map<std::uint64_t, std::vector<std::uint32_t>> lay_out(store::LayoutStore& store, const TreeNode& tree,
                                                            bool records = true) {
  auto f = store::test_support::flattener<TreeNode>(store, [](const TreeNode& n) { return n.style; });
  store.begin_pass();
  store::SlotId root = f.visit(tree).first;
  if (store.needs_sweep()) store.sweep();
  root = store.finish_pass([](std::uint32_t, store::SlotId) {}, root);
  // Slots may have moved in the compaction: look them up again.
  view::LayoutStoreView view(store, nullptr);
  if (records) {
    view.run(root, AvailableSpace::definite(300), AvailableSpace::max_content());
  } else {
    WithoutRecords bare(view);
    compute_root_layout(bare, root, AvailableSpace::definite(300), AvailableSpace::max_content());
  }
  std::map<std::uint64_t, std::vector<std::uint32_t>> boxes;
  for (const auto& [key, unused] : f.slots) {
    const store::RetainedSlot& s = store.slot(*store.slot_of(key));
    boxes[key] = {std::bit_cast<std::uint32_t>(s.location[0]), std::bit_cast<std::uint32_t>(s.location[1]),
                  std::bit_cast<std::uint32_t>(s.size[0]), std::bit_cast<std::uint32_t>(s.size[1])};
  }
  return boxes;
}

// Child `i` of the long run: two heights by parity, and now and then a margin, a percentage
// width or height, padding or children of its own. `taller` gives child 10 another height.
TreeNode child(std::uint64_t i, bool shrinks, bool taller) {
  TreeNode n{1000 + i, {}, {}};
  n.style.set_height(Length::points(i == 10 && taller ? 31.5F : (i % 2 == 0 ? 20.0F : 44.3F)));
  if (!shrinks) n.style.set_flex_shrink(0.0F);
  if (i % 5 == 0) n.style.set_margin_top(3.25F);
  if (i % 7 == 0) n.style.set_width(Length::percent(0.5F));
  // Resolved only where the container's height is known: not while it is measured for it.
  if (i % 11 == 0) n.style.set_height(Length::percent(0.02F));
  if (i % 4 == 1) n.style.set_padding(style::Side::Left, 1.5F);
  if (i % 3 == 0) {
    n.style.set_direction(style::Direction::Row);
    for (std::uint64_t k = 0; k < 2; ++k) {
      TreeNode kid{100000 + i * 2 + k, {}, {}};
      kid.style.set_width(Length::points(17.0F + static_cast<float>(k)));
      kid.style.set_grow(1.0F);
      n.kids.push_back(std::move(kid));
    }
  }
  return n;
}

struct Container {
  const char* name;
  std::function<void(CompactStyle&)> style;
  bool shrinks;
};

TEST(FlexMemo, AWindowMovingOverALongRunLaysOutAsAFreshStoreDoes) {
  const std::vector<Container> containers = {
      {"a column as tall as its rows", [](CompactStyle& s) { s.set_direction(style::Direction::Column); }, false},
      {"a column that shrinks its rows",
       [](CompactStyle& s) {
         s.set_direction(style::Direction::Column);
         s.set_height(Length::points(700.0F));
       },
       true},
      {"a column whose rows grow",
       [](CompactStyle& s) {
         s.set_direction(style::Direction::Column);
         s.set_min_height(Length::points(2100.0F));
       },
       false},
      {"a wrapping row",
       [](CompactStyle& s) {
         s.set_direction(style::Direction::Row);
         s.set_wrap(style::Wrap::Wrap);
       },
       false},
  };
  // Windows over the run, down and up, a jump, and one step where a kept child changes height.
  struct Step {
    std::uint64_t start, end;
    bool taller;
  };
  const std::vector<Step> steps = {{0, 40, false}, {2, 42, false}, {5, 45, false}, {4, 44, false}, {4, 44, true},
                                   {1, 41, true},  {0, 40, false}, {30, 70, false}, {29, 71, false}};
  // A root of the window's width sizes the list in the room it lays it out in; a root of no
  // width sizes it in other room first.
  for (const bool wide_root : {true, false}) {
    for (const Container& c : containers) {
      store::LayoutStore kept = store::LayoutStore::new_();
      for (const Step& step : steps) {
        TreeNode list{2, {}, {}};
        c.style(list.style);
        list.kids.push_back(TreeNode{3, {}, {}});  // the spacer above
        list.kids.back().style.set_height(Length::points(static_cast<float>(step.start) * 24.0F));
        for (std::uint64_t i = step.start; i < step.end; ++i) {
          list.kids.push_back(child(i, c.shrinks, step.taller));
          if (i % 2 == 1) list.kids.back().style.set_grow(1.0F);
        }
        TreeNode root{1, {}, {}};
        root.style.set_direction(style::Direction::Column);
        if (wide_root) root.style.set_width(Length::points(300.0F));
        root.kids.push_back(std::move(list));
        store::LayoutStore fresh = store::LayoutStore::new_();
        EXPECT_EQ(lay_out(kept, root), lay_out(fresh, root, false))
            << c.name << (wide_root ? "" : " in a root of no width") << ", window " << step.start << " to " << step.end;
      }
    }
  }
}

// A column's line that only moved at its ends, or whose gap, padding or one row changed, is
// placed in one pass; a line that is justified, wraps, is reversed, flexes or has no known width
// takes the full steps. Either way every box is what the full steps give.
TEST(FlexMemo, ALineChangedAtItsEndsOrWithinLaysOutAsTheFullStepsDo) {
  struct Case {
    const char* name;
    std::function<void(CompactStyle& list, int step)> list;
    std::function<void(TreeNode& row, std::uint64_t i, int step)> row;
    bool shrinks = false;
    bool wide_root = true;
  };
  // Heights whose sums are exact: a line of them that may shrink has exactly no room to give.
  const auto exact = [](TreeNode& row, std::uint64_t i, int) {
    row.style.set_height(Length::points(i % 2 == 0 ? 20.0F : 44.0F));
  };
  const auto column = [](CompactStyle& s) { s.set_direction(style::Direction::Column); };
  const auto none = [](TreeNode&, std::uint64_t, int) {};
  const std::vector<Case> cases = {
      {"the ends change", [&](CompactStyle& s, int) { column(s); }, none},
      {"a middle row is resized", [&](CompactStyle& s, int) { column(s); },
       [](TreeNode& row, std::uint64_t i, int step) {
         if (i == 20 && step >= 3) row.style.set_height(Length::points(37.75F));
       }},
      {"the gap changes",
       [&](CompactStyle& s, int step) {
         column(s);
         if (step >= 3) s.set_gap(2.5F, 0.0F);
       },
       none},
      {"the padding changes",
       [&](CompactStyle& s, int step) {
         column(s);
         if (step >= 3) s.set_padding(style::Side::Top, 4.25F);
         if (step >= 4) s.set_padding(style::Side::Left, 3.0F);
       },
       none},
      {"rows aligned to the centre",
       [&](CompactStyle& s, int) {
         column(s);
         s.set_align_items(style::ItemAlign::Center);
       },
       [](TreeNode& row, std::uint64_t i, int) { row.style.set_width(Length::points(120.5F + static_cast<float>(i % 3))); }},
      {"justified to the centre",
       [&](CompactStyle& s, int) {
         column(s);
         s.set_height(Length::points(1500.0F));
         s.set_justify_content(style::ContentAlign::Center);
       },
       none},
      {"a wrapping column",
       [&](CompactStyle& s, int) {
         column(s);
         s.set_height(Length::points(400.0F));
         s.set_wrap(style::Wrap::Wrap);
       },
       none},
      {"a reversed column", [](CompactStyle& s, int) { s.set_direction(style::Direction::ColumnReverse); }, none},
      {"rows that shrink",
       [&](CompactStyle& s, int) {
         column(s);
         s.set_height(Length::points(500.0F));
       },
       none, true},
      {"rows that shrink to no minimum",
       [&](CompactStyle& s, int) {
         column(s);
         s.set_height(Length::points(500.0F));
       },
       [](TreeNode& row, std::uint64_t, int) { row.style.set_min_height(Length::points(0.0F)); }, true},
      {"rows that grow",
       [&](CompactStyle& s, int) {
         column(s);
         s.set_min_height(Length::points(2100.0F));
       },
       [](TreeNode& row, std::uint64_t i, int) {
         if (i % 2 == 1) row.style.set_grow(1.0F);
       }},
      {"a column in a root of no width", [&](CompactStyle& s, int) { column(s); }, none, false, false},
      {"rows that may shrink in a column as tall as they are", [&](CompactStyle& s, int) { column(s); }, exact, true},
      {"rows that may shrink by a fraction", [&](CompactStyle& s, int) { column(s); }, none, true},
  };
  struct Window {
    std::uint64_t start, end;
  };
  const std::vector<Window> windows = {{0, 40}, {1, 41}, {2, 42}, {2, 42}, {3, 43}, {3, 43}, {1, 41}};
  for (const Case& c : cases) {
    store::LayoutStore kept = store::LayoutStore::new_();
    for (int step = 0; step < static_cast<int>(windows.size()); ++step) {
      const Window w = windows[static_cast<std::size_t>(step)];
      TreeNode list{2, {}, {}};
      c.list(list.style, step);
      list.kids.push_back(TreeNode{3, {}, {}});  // the spacer above
      list.kids.back().style.set_height(Length::points(static_cast<float>(w.start) * 24.0F));
      list.kids.back().style.set_width(Length::points(300.0F));
      list.kids.back().style.set_min_height(Length::points(0.0F));
      if (!c.shrinks) list.kids.back().style.set_flex_shrink(0.0F);
      for (std::uint64_t i = w.start; i < w.end; ++i) {
        list.kids.push_back(child(i, c.shrinks, false));
        c.row(list.kids.back(), i, step);
      }
      TreeNode root{1, {}, {}};
      root.style.set_direction(style::Direction::Column);
      if (c.wide_root) root.style.set_width(Length::points(300.0F));
      root.kids.push_back(std::move(list));
      store::LayoutStore fresh = store::LayoutStore::new_();
      EXPECT_EQ(lay_out(kept, root), lay_out(fresh, root, false)) << c.name << ", step " << step;
    }
  }
}

}  // namespace
}  // namespace kivra_layout::engine

// The rebuild's shortcut tests: which trees and lists keep a rebuild on its full path.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "kivra/el/virtual_rows.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/runtime/rebuild/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime::shortcuts {
namespace {

using testing::Harness;
using testing::Recording;

BuiltNode node(el::El e) {
  BuiltNode n;
  n.writable_element() = std::move(e);
  return n;
}

el::El anchored(bool placed) {
  el::Anchor a;
  a.key = "button";
  a.placed = placed;
  return el::group().key("pop").size(40, 20).anchor(a);
}

el::El concealed() {
  el::El t = el::text("secret");
  t.text_part->concealed = true;
  return t;
}

el::El live_text() {
  el::El t = el::text("now");
  t.text_part->live = live::LiveText::new_("now");
  return t;
}

TEST(ShortcutTests, TheTreeTestsRefuseFittedImagesPlacedAnchorsAndTheListTestConcealedText) {
  struct Case {
    const char* what;
    el::El element;
    bool first;
    bool second;
  };
  Case cases[] = {
      {"a node without cold properties", el::group(), true, true},
      {"plain text", el::text("a"), true, true},
      {"an anchored element the layout pass does not place", anchored(false), true, true},
      {"an anchored element it places", anchored(true), false, false},
      {"concealed text blocks the second shortcut alone", concealed(), true, false},
      {"so does live text", live_text(), true, false},
  };
  for (Case& c : cases) {
    std::vector<BuiltNode> nodes;
    nodes.push_back(node(el::group()));
    nodes.push_back(node(std::move(c.element)));
    EXPECT_EQ(shortcut_tree_test(nodes), c.first) << c.what;
    EXPECT_EQ(list_shortcut_tree_test(nodes), c.second) << c.what;
  }
}

TEST(ShortcutTests, AListUnderAnotherBlocksItInEitherOrderButAPrefixOfItsNameDoesNot) {
  struct Case {
    std::vector<const char*> keys;
    const char* asked;
    bool nested;
  };
  const Case cases[] = {
      {{"a", "a/b"}, "a", true},
      {{"a/b", "a"}, "a", true},
      {{"a", "ab"}, "a", false},
      {{"a", "ab"}, "ab", false},
      {{"a"}, "a", false},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, el::virtual_list::VirtualList>> lists;
    for (const char* k : c.keys) lists.emplace_back(k, el::virtual_list::VirtualList{});
    EXPECT_EQ(nested_list_test(lists, c.asked), c.nested) << c.asked << " among " << c.keys.size();
  }
}

TEST(ShortcutTests, AListsNodeIsItsStackAndItsContainerScrollsVerticallyAloneAndIsNoStack) {
  const types::NodeId id{7};
  const auto at = [&](const char* path) {
    types::Node n;
    n.id = id;
    n.path = std::make_shared<const std::string>(path);
    return n;
  };
  const el::El stack = el::group().growth(el::GrowthSpec{});
  struct Case {
    const char* what;
    types::Node node;
    el::El element;
    bool list_node;
    bool container;
  };
  Case cases[] = {
      {"the list's stack", at("app/list"), el::group().growth(el::GrowthSpec{}), true, false},
      {"a list node without a stack setting", at("app/list"), el::group(), false, false},
      {"another key", at("app/other"), el::group().growth(el::GrowthSpec{}), false, false},
      {"a vertical container", at("app/scroll"), el::group().scroll_y(), false, true},
      {"one pinned to its bottom", at("app/scroll"), el::group().scroll_pinned(), false, true},
      {"a horizontal container", at("app/scroll"), el::group().scroll_x(), false, false},
      {"one scrolling both ways", at("app/scroll"), el::group().scroll_xy(), false, false},
      {"no scroll setting", at("app/scroll"), el::group(), false, false},
      {"a container that is a stack", at("app/scroll"), el::group().scroll_y().growth(el::GrowthSpec{}), false, false},
  };
  for (Case& c : cases) {
    EXPECT_EQ(list_node_test(id, "app/list", c.node, c.element), c.list_node) << c.what;
    EXPECT_EQ(list_container_test(id, "app/scroll", c.node, c.element), c.container) << c.what;
  }
  types::Node moved = at("app/list");
  moved.id = types::NodeId{8};
  EXPECT_FALSE(list_node_test(id, "app/list", moved, stack)) << "another node with the key";
}

// The second shortcut's guard over a window with one list of three rows in a vertical scroller:
// it holds as built, and each row below breaks one of its conditions.
TEST(ShortcutTests, TheListGuardHoldsOnlyForWideListsFedByTheirRowsInAVerticalScroller) {
  const auto source = [](std::uint64_t count) {
    auto rows = std::make_shared<el::virtual_rows::RowSource>();
    rows->count = count;
    return rows;
  };
  const auto list_of = [&](std::uint64_t count) {
    el::virtual_list::VirtualList list;
    list.set_keys({"r0", "r1", "r2"}, 0, false, 0.0F);
    list.wide_margin = true;
    list.source = source(count);
    list.viewport_path = "app/scroll";
    return list;
  };
  using Lists = std::vector<std::pair<std::string, el::virtual_list::VirtualList>>;
  struct Case {
    const char* what;
    std::function<void(Lists&)> change;
    bool concealed_text;
    bool holds;
  };
  const Case cases[] = {
      {"the list as built", [](Lists&) {}, false, true},
      {"a list beside it whose name begins with its own", [&](Lists& l) { l.emplace_back("app/scroll/listing", list_of(3)); }, false, true},
      {"its window filled narrowly", [](Lists& l) { l[0].second.wide_margin = false; }, false, false},
      {"without a row source", [](Lists& l) { l[0].second.source = nullptr; }, false, false},
      {"a row source of another count", [&](Lists& l) { l[0].second.source = source(4); }, false, false},
      {"a key no node has", [](Lists& l) { l[0].first = "app/scroll/gone"; }, false, false},
      {"a node without a stack setting", [](Lists& l) { l[0].first = "app/scroll/plain"; }, false, false},
      {"a container scrolling sideways", [](Lists& l) { l[0].second.viewport_path = "app/side"; }, false, false},
      {"a container that is no node", [](Lists& l) { l[0].second.viewport_path = "app/none"; }, false, false},
      {"another list under it", [&](Lists& l) { l.emplace(l.begin(), "app/scroll/list/inner", list_of(3)); }, false, false},
      {"concealed text elsewhere", [](Lists&) {}, true, false},
  };
  for (const Case& c : cases) {
    const bool conceal = c.concealed_text;
    Harness<Recording> h(Recording{}, [conceal](Recording&) {
      el::El root = el::group().key("app").column();
      root = std::move(root).child(el::group()
                                       .key("scroll")
                                       .scroll_y()
                                       .h(100)
                                       .child(el::group()
                                                  .key("list")
                                                  .growth(el::GrowthSpec{})
                                                  .h(60)
                                                  .child(el::group().key("inner").growth(el::GrowthSpec{}).h(20)))
                                       .child(el::group().key("listing").growth(el::GrowthSpec{}).h(20))
                                       .child(el::group().key("plain").h(20)));
      root = std::move(root).child(el::group().key("side").scroll_x().h(20));
      if (conceal) root = std::move(root).child(concealed());
      // The window's root has the empty path: the lists' paths begin under it.
      return el::group().child(std::move(root));
    });
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    test_access(r).virtual_rows().virtual_lists.clear();
    test_access(r).virtual_rows().virtual_lists.emplace_back("app/scroll/list", list_of(3));
    c.change(test_access(r).virtual_rows().virtual_lists);
    EXPECT_EQ(RebuildSteps::list_shortcut_test(r), c.holds) << c.what;

  }
}

TEST(ShortcutTests, APlacedAnchorSendsARelayoutDownTheFullPathAndTheViewRunsAgain) {
  for (const bool placed : {false, true}) {
    Harness<Recording> h(Recording{}, [placed](Recording&) {
      return el::group().child(el::text("Save").key("button")).child(anchored(placed));
    });
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    const std::uint64_t runs = r.commit().view_runs;
    test_access(r).frame().relayout_only = true;
    r.rebuild(el::tx::Tx{});
    EXPECT_EQ(r.commit().view_runs, runs + (placed ? 1 : 0)) << (placed ? "placed" : "not placed");
  }
}

// The relayout in place gives the node list a forced full build gives at the new size: every
// node's path, id and box, over wrapped text, a scrolled column of rows and an anchored pop-over.
TEST(ShortcutTests, ARelayoutInPlaceGivesTheNodesAForcedFullBuildGives) {
  const auto view = [](Recording&) {
    el::El rows = el::group().key("list").column().scroll_y().h(60);
    for (int i = 0; i < 6; ++i) {
      rows = std::move(rows).child(el::text("row " + std::to_string(i) + " with words enough to wrap").key("r" + std::to_string(i)).wrap());
    }
    return el::group()
        .column()
        .child(el::text("Save the file before the window closes, or lose it").key("button").wrap())
        .child(std::move(rows))
        .child(anchored(false));
  };
  struct Seen {
    std::string path;
    std::uint64_t id;
    Rect box;
    bool operator==(const Seen&) const = default;
  };
  const auto seen = [](const RuntimeCore& r) {
    std::vector<Seen> out;
    for (const types::Node& n : r.arena().nodes) out.push_back({n.path ? *n.path : std::string(), n.id.value, n.box});
    return out;
  };
  Runtime<Recording> runtime(Recording{}, testing::text_config(400, 300), view);
  testing::HarnessCore h(runtime);
  h.advance(0.0);
  const std::vector<Seen> wide = seen(runtime);
  test_access(runtime).window().width = 150.0F;
  test_access(runtime).frame().relayout_only = true;
  const std::uint64_t runs = runtime.commit().view_runs;
  runtime.rebuild(el::tx::Tx{});
  ASSERT_EQ(runtime.commit().view_runs, runs) << "the relayout took its cheap path";
  const std::vector<Seen> cheap = seen(runtime);
  ASSERT_NE(cheap, wide) << "the narrower window moved something";
  el::tx::Tx forced;
  forced.repaint_all = true;
  runtime.rebuild(forced);
  ASSERT_GT(runtime.commit().view_runs, runs) << "the view ran";
  const std::vector<Seen> full = seen(runtime);
  ASSERT_EQ(full.size(), cheap.size());
  for (std::size_t i = 0; i < full.size(); ++i) {
    EXPECT_EQ(full[i].path, cheap[i].path) << i;
    EXPECT_EQ(full[i].id, cheap[i].id) << full[i].path;
    EXPECT_EQ(full[i].box, cheap[i].box) << full[i].path;
  }
}

}  // namespace
}  // namespace kivra::runtime::shortcuts

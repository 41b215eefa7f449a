// The rebuild's shortcut tests: which trees and lists keep a rebuild on its full path.

#include <gtest/gtest.h>

#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/text_spec.hpp"

namespace kivra::runtime::shortcuts {
namespace {

using testing::Harness;
using testing::Recording;

BuiltNode node(el::El e) {
  BuiltNode n;
  n.element = std::move(e);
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

TEST(ShortcutTests, APlacedAnchorSendsARelayoutDownTheFullPathAndTheViewRunsAgain) {
  for (const bool placed : {false, true}) {
    Harness<Recording> h(Recording{}, [placed](Recording&) {
      return el::group().child(el::text("Save").key("button")).child(anchored(placed));
    });
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    const std::uint64_t runs = r.view_runs;
    r.relayout_only = true;
    r.rebuild(el::tx::Tx{});
    EXPECT_EQ(r.view_runs, runs + (placed ? 1 : 0)) << (placed ? "placed" : "not placed");
  }
}

}  // namespace
}  // namespace kivra::runtime::shortcuts

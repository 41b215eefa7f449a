#include "kivra/runtime/commit/memo_flatten.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>
#include <utility>

#include "kivra/memo/memo.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/runtime/motion/drivers.hpp"
#include "kivra/runtime/commit/steps.hpp"
#include "kivra/runtime/frame/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime::memo_reuse {
namespace {

using testing::Harness;

// A memoised element as a memo scope hands it back: its built record and its shared children.
struct Memo {
  el::El element;
  // `shape` adds to the element before it is recorded.
  explicit Memo(std::uint64_t key, std::optional<std::string> name = std::nullopt,
                const std::function<void(el::El&)>& shape = {}) {
    auto shared = std::make_shared<memo::Shared>();
    shared->children.push_back(el::group().key("x").h(10).bg({1, 0, 0, 1}));
    shared->children.push_back(el::group().h(12));
    element = el::group().column();
    if (name) element.key_text = *name;
    if (shape) shape(element);
    element.memo_shared = shared;
    auto built = std::make_shared<memo::Built>();
    built->record = true;
    built->key = key;
    built->element = std::make_shared<const el::El>(element);
    element.memo_built = built;
  }
};

struct View {
  Memo a{1};
  Memo b{2, "b"};
  bool spacer = false;      // an unkeyed sibling before the memos
  bool skip = false;        // the parent's selection-skip flag
  bool with_b = true;
  bool own_children = false;
  bool twice = false;  // the unkeyed memo twice over
  bool tail = false;   // a keyed sibling after the memos
  std::string list_key = "list";
  bool at_root = false;  // the list is the root: the memos' paths start at their own segments
  bool nested = false;   // a changed memo after them, whose shared children hold a memo of their own
  Memo outer = [] {
    Memo m{3, "outer"};
    m.element.memo_shared->children.push_back(Memo{4, "inner"}.element);
    return m;
  }();
  std::optional<std::pair<float, float>> timing;  // the parent's motion timing
  std::function<void(el::El&)> touch;  // what the view changes on the first memo's element
};

el::El memo_view(View& v) {
  el::El list = el::group().key(v.list_key).column();
  list.selection_skip = v.skip;
  list.motion_timing = v.timing;
  if (v.spacer) std::move(list).child(el::group().h(3));
  el::El a = v.a.element;
  if (v.own_children) std::move(a).child(el::group().h(1));
  if (v.touch) v.touch(a);
  if (v.twice) std::move(list).child(el::El(a));
  std::move(list).child(std::move(a));
  if (v.with_b) std::move(list).child(el::El(v.b.element));
  if (v.nested) {
    // Changed by the view each turn, so that it is flattened anew and meets its inner memo among
    // its shared children.
    el::El outer = v.outer.element;
    std::move(outer).w(50);
    std::move(list).child(std::move(outer));
  }
  if (v.tail) std::move(list).child(el::group().key("tail").h(5));
  if (v.at_root) return list;
  return el::group().child(std::move(list));
}

template <class State>
void rebuild(Harness<State>& h, std::type_identity_t<std::function<void(State&)>> change) {
  h.runtime().run_with_tx([change = std::move(change)](states::States& s, el::tx::Tx&) {
    change(s.get<State>());
    return true;
  });
  h.advance(0.01);
}

// The same turns run with memo reuse and without it: each harness `make` gives runs its first
// turn, then one with `change`.
template <class Make, class Change>
auto reused_and_fresh(const Make& make, const Change& change) {
  const auto run = [&](bool reuse) {
    auto h = make();
    test_access(h->runtime()).commit().memo_reuse_enabled = reuse;
    h->advance(0.0);
    rebuild(*h, change);
    return h;
  };
  return std::pair{run(true), run(false)};
}

TEST(MemoReuse, UnchangedSubtreesAreTakenOverAsABlock) {
  Harness<View> h(View{}, memo_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  EXPECT_EQ(r.commit().retained_tree.flattened, 8U) << "the first turn flattens everything";
  ASSERT_EQ(r.commit().memo.flattened.size(), 2U);
  EXPECT_EQ(r.commit().memo.flattened.at(1).start, 2U);
  EXPECT_EQ(r.commit().memo.flattened.at(1).count, 3U);
  const auto ids = [&] {
    std::vector<std::pair<std::string, types::NodeId>> out;
    for (const auto& n : r.arena().nodes) out.emplace_back(*n.path, n.id);
    return out;
  };
  const auto before = ids();
  // The built tree names every node by the path its node holds, taken over or not.
  const auto built_paths_match = [&] {
    for (std::size_t i = 0; i < r.commit().retained_tree.nodes.size(); ++i) {
      if (!r.arena().nodes.at(i).path || r.commit().retained_tree.path(r.commit().retained_tree.nodes[i]) != *r.arena().nodes[i].path) return false;
    }
    return true;
  };

  // Where each element lives: a subtree taken over moves its elements' handles, not the elements.
  const auto element_places = [&] {
    std::vector<const el::El*> out;
    for (const BuiltNode& n : r.commit().retained_tree.nodes) out.push_back(&n.element());
    return out;
  };
  const auto places = element_places();

  test_access(r).motion().scene.calls.emplace();
  rebuild(h, [](View&) {});
  EXPECT_EQ(r.commit().retained_tree.flattened, 2U) << "only the root and the list are flattened";
  const auto places_now = element_places();
  ASSERT_EQ(places_now.size(), places.size());
  EXPECT_TRUE(std::equal(places.begin() + 2, places.end(), places_now.begin() + 2))
      << "the memos' elements stay where they were";
  EXPECT_EQ(ids(), before) << "ids and paths stay";
  EXPECT_TRUE(built_paths_match());
  EXPECT_EQ(r.commit().clean_spans, (std::vector<CleanApplySpan>{{2, 2, 6}})) << "both memos, merged, changed nothing";
  EXPECT_TRUE(r.motion().scene.calls->empty());
  EXPECT_EQ(r.commit().memo.flattened.at(2).start, 5U) << "a reused memo is recorded again";
  EXPECT_EQ(r.commit().apply_scratch.moved_nodes, (std::vector<ReusedSpan>{{2, 2, 6, true, true, true}}))
      << "subtrees in their old places, one after the other, have their elements and nodes moved over as one run";

  // Behind a new unkeyed sibling the unkeyed memo is re-pathed; the keyed one keeps its paths.
  rebuild(h, [](View& v) { v.spacer = true; });
  EXPECT_EQ(r.commit().retained_tree.flattened, 3U) << "the root, the list and the spacer";
  EXPECT_EQ(*r.arena().nodes[3].path, "list/#1");
  EXPECT_EQ(*r.arena().nodes[4].path, "list/#1/x");
  EXPECT_EQ(*r.arena().nodes[6].path, "list/b") << "the keyed memo keeps its path";
  EXPECT_TRUE(built_paths_match());
  EXPECT_EQ(r.arena().nodes[6].id, before[5].second);
  EXPECT_EQ(r.commit().memo.flattened.at(1).start, 3U);
  EXPECT_EQ(r.commit().memo.flattened.at(1).first, r.arena().nodes[3].id) << "a re-pathed memo reads its ids again";

  // A memo neither flattened nor reused leaves the table.
  rebuild(h, [](View& v) { v.with_b = false; });
  EXPECT_FALSE(r.commit().memo.flattened.contains(2));
  EXPECT_TRUE(r.commit().memo.flattened.contains(1));
}

// The rows of a run taken over in place keep their nodes where they are; a row in which a node
// below its root still animates (but for its colours) or flies is not clean, and the node pass
// meets it as before. Under reduced motion the pass meets a row whose colour moves, and lands it.
TEST(MemoReuse, ARowTakenOverInPlaceIsCleanOnlyWhileNothingBelowItsRootMoves) {
  struct Case {
    const char* what;
    std::size_t node;  // the node below a memo's root that moves; 0: none
    bool flies;        // it flies instead of animating
    std::vector<CleanApplySpan> clean;
    bool tail_before = false;  // a sibling after the run, before and after the rebuild
    bool tail_after = false;
    bool colour = false;   // its fill colour animates instead of its blur
    bool reduced = false;  // the window asks for reduced motion
  };
  const Case cases[] = {
      {"nothing moves", 0, false, {{2, 2, 6}}},
      {"a child of the first memo animates", 3, false, {{5, 5, 3}}},
      {"the last child of the second memo animates", 7, false, {{2, 2, 3}}},
      {"a child of the second memo flies", 6, true, {{2, 2, 3}}},
      {"a sibling comes after the run", 0, false, {{2, 2, 6}}, false, true},
      {"the sibling after the run goes", 0, false, {{2, 2, 6}}, true, false},
      {"the fill of a child of the first memo animates", 3, false, {{2, 2, 6}}, false, false, true},
      {"the fill of a child of the first memo animates under reduced motion", 3, false, {{5, 5, 3}}, false, false, true, true},
  };
  for (const Case& c : cases) {
    View first;
    first.tail = c.tail_before;
    Harness<View> h(std::move(first), memo_view);
    h.runtime().set_reduced_motion(c.reduced);
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    std::vector<std::pair<std::string, types::NodeId>> before;
    for (std::size_t i = 0; i < 8; ++i) before.emplace_back(*r.arena().nodes.at(i).path, r.arena().nodes[i].id);
    const std::optional<types::NodeId> tail = c.tail_before ? std::optional(r.arena().nodes.at(8).id) : std::nullopt;
    const types::Node* storage = test_access(r).arena().nodes.data();
    const types::NodeId moving = c.node != 0 ? r.arena().nodes.at(c.node).id : types::NodeId{};
    if (c.node != 0 && c.flies) {
      const types::Rect& b = test_access(r).arena().nodes[c.node].box;
      test_access(r).flight().flights.push_back(flights::Flight{moving, {b.x0, b.y0, b.width(), b.height()}});
    } else if (c.colour) {
      drivers::animate_color_from(test_access(r).motion().scene, moving, 64, color::Color{0, 0, 1, 1}, color::Color{1, 0, 0, 1}, false, 10.0F, 0.0F);
      ASSERT_TRUE(r.motion().scene.pending(moving)) << c.what;
    } else if (c.node != 0) {
      test_access(r).motion().scene.animate(moving, kivra_motion::props::PropId{5}, kivra_motion::scene::kFrameUnit,
                      kivra_motion::scene::spring_spec(10.0F, 0.0F), 4.0F);
      ASSERT_TRUE(r.motion().scene.pending(moving)) << c.what;
    }
    rebuild(h, [&](View& v) { v.tail = c.tail_after; });
    EXPECT_EQ(r.commit().retained_tree.flattened, c.tail_after ? 3U : 2U) << c.what;
    // A node that left is swept out after the frame, into other storage.
    if (!tail) EXPECT_EQ(r.arena().nodes.data(), storage) << c.what << ": the new list is made where the old one was";
    EXPECT_EQ(r.commit().apply_scratch.moved_nodes, (std::vector<ReusedSpan>{{2, 2, 6, true, true, true}})) << c.what;
    EXPECT_EQ(r.commit().clean_spans, c.clean) << c.what;
    ASSERT_EQ(r.arena().nodes.size(), c.tail_after ? 9U : 8U) << c.what;
    if (c.tail_after) EXPECT_EQ(*r.arena().nodes[8].path, "list/tail") << c.what;
    if (tail) EXPECT_FALSE(r.arena().id_index.contains(*tail)) << c.what << ": the sibling left";
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(*r.arena().nodes[i].path, before[i].first) << c.what << " " << i;
      EXPECT_EQ(r.arena().nodes[i].id, before[i].second) << c.what << " " << i;
      EXPECT_EQ(r.arena().id_index.at(r.arena().nodes[i].id), i) << c.what << " " << i;
      EXPECT_FALSE(r.arena().nodes[i].leaving) << c.what << " " << i;
    }
    if (c.node != 0 && !c.flies) EXPECT_EQ(r.motion().scene.pending(moving), !c.reduced) << c.what << ": its motion runs on, or lands";
  }
}

// The view may change the element its memo handed back before the commit sees it: each change
// must flatten that memo afresh, and a change that leaves every value equal must not.
TEST(MemoReuse, AChangeToAHandedBackElementIsSeen) {
  struct Case {
    const char* what;
    std::function<void(el::El&)> touch;
    std::size_t flattened;
    std::function<void(el::El&)> built;  // what the memo's element was built with
  };
  const auto anchored = [](el::El& e) { std::move(e).anchor(el::Anchor{.key = "x"}); };
  const auto with_effect = [](el::El& e) { e.rare_mut().effect = el::effect::EffectSlot{.amount = 0.5F}; };
  const Case cases[] = {
      {"nothing", [](el::El&) {}, 2},
      {"nothing, with an anchor and an effect", [](el::El&) {}, 2,
       [&](el::El& e) {
         anchored(e);
         with_effect(e);
       }},
      {"its key", [](el::El& e) { e.key_text = "renamed"; }, 5},
      {"a layout modifier", [](el::El& e) { std::move(e).w(50); }, 5},
      {"a layout modifier, to the value it had", [](el::El& e) { std::move(e).column(); }, 2},
      {"nothing, with a boxed style", [](el::El&) {}, 2, [](el::El& e) { std::move(e).mt(3); }},
      {"a boxed style", [](el::El& e) { std::move(e).mt(4); }, 5, [](el::El& e) { std::move(e).mt(3); }},
      {"a colour", [](el::El& e) { std::move(e).bg({0, 1, 0, 1}); }, 5},
      {"a visual flag", [](el::El& e) { e.visual.hit_area = true; }, 5},
      {"its cold visual part", [](el::El& e) { std::move(e).shadow({0, 0, 0, 1}, 2, 4); }, 5},
      {"an element flag", [](el::El& e) { e.interactive = true; }, 5},
      {"the last element flag, beside one the flattening does not compare",
       [](el::El& e) {
         e.mount_quietly = true;
         e.carries_links = true;
       },
       5},
      {"its rare part", [](el::El& e) { std::move(e).help("tip"); }, 5},
      {"its hidden flag", [](el::El& e) { e.hidden = true; }, 5},
      {"its accessibility", [](el::El& e) { std::move(e).a11y_hidden(); }, 5},
      {"its expanded state, set", [](el::El& e) { std::move(e).expanded(true); }, 5},
      {"its live region's politeness", [](el::El& e) { std::move(e).live_region(2); }, 5,
       [](el::El& e) { std::move(e).live_region(1); }},
      {"nothing, with a live region", [](el::El&) {}, 2, [](el::El& e) { std::move(e).live_region(1); }},
      {"riding a trailing edge", [](el::El& e) { e.ride_trailing = true; }, 5},
      {"taking the pointer itself", [](el::El& e) { e.own_hit = true; }, 5},
      {"carrying links", [](el::El& e) { e.carries_links = true; }, 5},
      {"its motion intent", [](el::El& e) { std::move(e).motion_intent(3); }, 5},
      {"its visual timing", [](el::El& e) { std::move(e).motion_visual(0.2F, 0.0F); }, 5},
      {"its rows revision", [](el::El& e) { std::move(e).rows_revision(7); }, 5},
      {"whether its anchor places it", [](el::El& e) { e.rare_mut().anchor->placed = false; }, 5, anchored},
      {"whether its anchor zooms it", [](el::El& e) { e.rare_mut().anchor->unzoomed = true; }, 5, anchored},
      {"its effect's amount", [](el::El& e) { e.rare_mut().effect->amount = 0.7F; }, 5, with_effect},
      // Other bytes, the same value: still the built element.
      {"a zero of the other sign", [](el::El& e) { e.visual.rotation = -0.0F; }, 2},
  };
  for (const Case& c : cases) {
    View first;
    if (c.built) first.a = Memo(1, std::nullopt, c.built);
    Harness<View> h(std::move(first), memo_view);
    h.advance(0.0);
    rebuild(h, [&](View& v) { v.touch = c.touch; });
    EXPECT_EQ(h.runtime().commit().retained_tree.flattened, c.flattened) << c.what;
    if (std::string_view(c.what) == "its key") {
      EXPECT_EQ(h.runtime().arena().nodes.at(2).key, std::optional<std::string>("renamed"));
    }
  }
}

// A label compared in pieces (up to three bytes, two overlapping halves, two overlapping words, or
// whole) is seen to differ in its first, middle or last byte, and in its length.
TEST(MemoReuse, AChangedLabelIsSeenWhereverItDiffers) {
  for (const std::string built : {"abc", "abcdefg", "abcdefghijkl", "abcdefghijklmnopqrstu"}) {
    std::vector<std::pair<std::string, std::size_t>> labels{{built, 2}, {built + "v", 5}, {built.substr(1), 5}};
    for (const std::size_t at : {std::size_t{0}, built.size() / 2, built.size() - 1}) {
      std::string changed = built;
      changed[at] = 'Z';
      labels.emplace_back(changed, 5);
    }
    for (const auto& entry : labels) {
      const std::string& label = entry.first;
      View first;
      first.a = Memo(1, std::nullopt, [&](el::El& e) { e.label_text = built; });
      Harness<View> h(std::move(first), memo_view);
      h.advance(0.0);
      rebuild(h, [&](View& v) { v.touch = [&](el::El& e) { e.label_text = label; }; });
      EXPECT_EQ(h.runtime().commit().retained_tree.flattened, entry.second) << built << " to " << label;
    }
  }
}

// A child is taken over when its parent's path and its own segment still name its old place, and
// under its new path when they no longer do. Either way the turn ends as the same view built
// without memo reuse ends.
TEST(MemoReuse, AChildTakenOverHasThePathItsPlaceGives) {
  struct Case {
    const char* what;
    std::function<void(View&)> first;
    std::function<void(View&)> change;
    std::size_t flattened;
    std::vector<std::string> paths;  // of the memos' nodes, in order
  };
  const auto none = [](View&) {};
  const Case cases[] = {
      {"under a keyed list", none, none, 2, {"list/#0", "list/#0/x", "list/#0/#1", "list/b", "list/b/x", "list/b/#1"}},
      {"as the root's own children", [](View& v) { v.at_root = true; }, none, 1,
       {"#0", "#0/x", "#0/#1", "b", "b/x", "b/#1"}},
      {"the list renamed", none, [](View& v) { v.list_key = "lists"; }, 2,
       {"lists/#0", "lists/#0/x", "lists/#0/#1", "lists/b", "lists/b/x", "lists/b/#1"}},
      {"the list renamed to a key of the same length", none, [](View& v) { v.list_key = "lost"; }, 2,
       {"lost/#0", "lost/#0/x", "lost/#0/#1", "lost/b", "lost/b/x", "lost/b/#1"}},
      {"the list's key cut short", none, [](View& v) { v.list_key = "lis"; }, 2,
       {"lis/#0", "lis/#0/x", "lis/#0/#1", "lis/b", "lis/b/x", "lis/b/#1"}},
      {"the list made the root", none, [](View& v) { v.at_root = true; }, 1,
       {"#0", "#0/x", "#0/#1", "b", "b/x", "b/#1"}},
      {"a memo among the shared children of one flattened anew", [](View& v) { v.nested = true; }, none, 5,
       {"list/#0", "list/#0/x", "list/#0/#1", "list/b", "list/b/x", "list/b/#1", "list/outer", "list/outer/x",
        "list/outer/#1", "list/outer/inner", "list/outer/inner/x", "list/outer/inner/#1"}},
  };
  for (const Case& c : cases) {
    const auto make = [&] {
      View first;
      c.first(first);
      return std::make_unique<Harness<View>>(std::move(first), memo_view);
    };
    const auto [reused, fresh] = reused_and_fresh(make, c.change);
    const RuntimeCore& r = reused->runtime();
    const RuntimeCore& f = fresh->runtime();
    EXPECT_EQ(r.commit().retained_tree.flattened, c.flattened) << c.what;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < r.arena().nodes.size(); ++i) {
      const std::string_view built = r.commit().retained_tree.path(r.commit().retained_tree.nodes.at(i));
      EXPECT_EQ(built, *r.arena().nodes[i].path) << c.what << " " << i;
      paths.emplace_back(built);
    }
    std::vector<std::string> tail(paths.end() - static_cast<std::ptrdiff_t>(std::min(paths.size(), c.paths.size())),
                                  paths.end());
    EXPECT_EQ(tail, c.paths) << c.what;
    ASSERT_EQ(r.arena().nodes.size(), f.arena().nodes.size()) << c.what;
    for (std::size_t i = 0; i < r.arena().nodes.size(); ++i) {
      EXPECT_EQ(*r.arena().nodes[i].path, *f.arena().nodes[i].path) << c.what << " " << i;
      EXPECT_EQ(r.arena().nodes[i].key, f.arena().nodes[i].key) << c.what << " " << i;
      EXPECT_EQ(r.arena().nodes[i].parent, f.arena().nodes[i].parent) << c.what << " " << i;
      EXPECT_EQ(r.arena().nodes[i].box, f.arena().nodes[i].box) << c.what << " " << i;
      EXPECT_EQ(r.commit().retained_tree.nodes[i].parent, f.commit().retained_tree.nodes[i].parent) << c.what << " " << i;
      EXPECT_EQ(r.commit().retained_tree.nodes[i].element().visual.fill, f.commit().retained_tree.nodes[i].element().visual.fill)
          << c.what << " " << i;
    }
  }
}

// A list of memoised rows, each keyed, as a view hands them back turn after turn; a row the view
// changes is built anew, under the same element key and a memo of its own.
struct Rows {
  std::vector<Memo> rows;
  bool spacer = false;  // an unkeyed node before the rows, or after them when they are shared
  bool shared = false;  // the rows are the shared children of the list's memo part
  static Memo row(std::uint64_t key, float height = 10) {
    return Memo{height == 10 ? key : key + 100, "r" + std::to_string(key),
                [height](el::El& e) { std::move(e).h(height); }};
  }
  Rows() {
    for (std::uint64_t k = 1; k <= 6; ++k) rows.push_back(row(k));
  }
};

el::El rows_view(Rows& v) {
  el::El list = el::group().key("list").column();
  if (v.spacer) std::move(list).child(el::group().h(3));
  if (v.shared) {
    auto shared = std::make_shared<memo::Shared>();
    for (const Memo& m : v.rows) shared->children.push_back(m.element);
    list.memo_shared = std::move(shared);
  } else {
    for (const Memo& m : v.rows) std::move(list).child(el::El(m.element));
  }
  return el::group().child(std::move(list));
}

// Rows taken over one after the other are moved over as one block; a row that changed, moved or
// was added ends the block, and what follows starts a new one in its new place. Every case must
// give the same list as flattening everything anew.
TEST(MemoReuse, RowsTakenOverAsOneBlockGiveTheListAFreshFlatteningGives) {
  // `between` runs on both windows after the changed turn. Two unchanged turns follow: a row
  // taken over in the turn before is taken over again on the facts that turn's commit kept, a
  // row flattened anew has its nodes walked first, so that a fact gone wrong gives a list unlike
  // the fresh one.
  struct Case {
    const char* what;
    std::function<void(Rows&)> change;
    std::size_t flattened;
    std::function<void(RuntimeCore&)> between = {};
    std::size_t next[2] = {2, 2};
  };
  const auto changed = [](std::size_t at) {
    return [at](Rows& v) { v.rows[at] = Rows::row(at + 1, 20); };
  };
  // The node below the fourth row's root, the first of its shared children.
  constexpr std::size_t fourth_row_child = 2 + 3 * 3 + 1;
  const Case cases[] = {
      {"nothing", [](Rows&) {}, 2},
      {"a row inside the run", changed(2), 2 + 3},
      {"the first row", changed(0), 2 + 3},
      {"the last row", changed(5), 2 + 3},
      {"a row added in front", [](Rows& v) { v.rows.insert(v.rows.begin(), Rows::row(9)); }, 2 + 3},
      {"a row dropped inside the run", [](Rows& v) { v.rows.erase(v.rows.begin() + 3); }, 2},
      {"two rows swapped", [](Rows& v) { std::swap(v.rows[1], v.rows[4]); }, 2},
      {"an unkeyed node in front", [](Rows& v) { v.spacer = true; }, 3, {}, {3, 3}},
      {"a focusable row", [](Rows& v) { v.rows[2] = Memo{300, "r3", [](el::El& e) { std::move(e).focusable(); }}; },
       2 + 3},
      {"every slot handed back between turns", [](Rows&) {}, 2,
       [](RuntimeCore& r) {
         test_access(r).layout().layout_store.begin_pass();
         test_access(r).layout().layout_store.sweep();
       },
       {2 + 6 * 3, 2}},
      {"a sweep between turns, after which a row's node is leaving", [](Rows&) {}, 2,
       [](RuntimeCore& r) {
         FrameSteps::sweep_departed(r);
         test_access(r).arena().nodes.at(fourth_row_child).leaving = true;
       },
       {2 + 3, 2}},
      // The first row still holds its slots and starts a run; the rows after it, sealed with them
      // all, must not follow it on their seals.
      {"every slot but the first row's handed back between turns", [](Rows&) {}, 2,
       [](RuntimeCore& r) {
         test_access(r).layout().layout_store.begin_pass();
         for (std::uint32_t i = 0; i < 2 + 3; ++i) test_access(r).layout().layout_store.keep(test_access(r).layout().slots.at(i), i);
         test_access(r).layout().layout_store.sweep();
       },
       {2 + 5 * 3, 2}},
      // As an earlier build of the turn leaves the elements it moved out and never gave back.
      {"a row inside the run whose elements an earlier build took", [](Rows&) {}, 2,
       [](RuntimeCore& r) {
         if (test_access(r).commit().elements_taken.size() > fourth_row_child) test_access(r).commit().elements_taken[fourth_row_child] = 1;
       },
       {2 + 3, 2}},
  };
  const auto same_list = [](const RuntimeCore& r, const RuntimeCore& f, const std::string& what) {
    ASSERT_EQ(r.arena().nodes.size(), f.arena().nodes.size()) << what;
    ASSERT_EQ(r.commit().retained_tree.nodes.size(), r.arena().nodes.size()) << what;
    for (std::size_t i = 0; i < r.arena().nodes.size(); ++i) {
      const BuiltNode& built = r.commit().retained_tree.nodes[i];
      EXPECT_EQ(r.commit().retained_tree.path(built), *r.arena().nodes[i].path) << what << " " << i;
      EXPECT_EQ(*r.arena().nodes[i].path, *f.arena().nodes[i].path) << what << " " << i;
      EXPECT_EQ(r.arena().nodes[i].id, f.arena().nodes[i].id) << what << " " << i;
      EXPECT_EQ(r.arena().nodes[i].parent, f.arena().nodes[i].parent) << what << " " << i;
      EXPECT_EQ(r.arena().nodes[i].box, f.arena().nodes[i].box) << what << " " << i;
      EXPECT_FALSE(r.arena().nodes[i].leaving) << what << " " << i;
      EXPECT_EQ(built.parent, f.commit().retained_tree.nodes[i].parent) << what << " " << i;
      EXPECT_EQ(built.element().key_text, f.commit().retained_tree.nodes[i].element().key_text) << what << " " << i;
      EXPECT_EQ(built.element().visual.fill, f.commit().retained_tree.nodes[i].element().visual.fill) << what << " " << i;
      EXPECT_EQ(r.layout().layout_store.slot(r.layout().slots.at(i)).key, r.arena().nodes[i].id.value) << what << " " << i;
    }
  };
  // The rows as the list's own children, and as the shared children of its memo part.
  for (const bool shared : {false, true}) {
    for (const Case& c : cases) {
      const auto make = [shared] {
        Rows rows;
        rows.shared = shared;
        return std::make_unique<Harness<Rows>>(std::move(rows), rows_view);
      };
      const auto [reused, fresh] = reused_and_fresh(make, c.change);
      RuntimeCore& r = reused->runtime();
      RuntimeCore& f = fresh->runtime();
      const std::string what = std::string(c.what) + (shared ? ", shared" : "");
      EXPECT_EQ(r.commit().retained_tree.flattened, c.flattened) << what;
      same_list(r, f, what);
      if (c.between) {
        c.between(r);
        c.between(f);
      }
      // The next turns, with nothing changed, take every row over again from where this one left it.
      for (const std::size_t turn : {0, 1}) {
        rebuild(*reused, [](Rows&) {});
        rebuild(*fresh, [](Rows&) {});
        const std::string turn_what = what + ", unchanged turn " + std::to_string(turn + 1);
        EXPECT_EQ(r.commit().retained_tree.flattened, c.next[turn]) << turn_what;
        EXPECT_TRUE(std::ranges::none_of(r.commit().elements_taken, [](std::uint8_t taken) { return taken != 0; }))
            << turn_what;
        same_list(r, f, turn_what);
      }
      // A focusable node's element stays where the focus repair reads it: a build, dropped here,
      // copies its run instead of moving it.
      BuiltTree dropped = CommitSteps::build_view(r, rows_view(reused->state()));
      for (const ReusedSpan& span : dropped.reused) {
        for (std::uint64_t k = 0; k < span.count; ++k) {
          if (dropped.nodes.at(span.new_start + k).element().focus_part != nullptr) {
            EXPECT_FALSE(span.moved) << what << " " << span.new_start;
          }
        }
      }
      CommitSteps::give_back_elements(r, dropped);
    }
  }
}

TEST(MemoReuse, ADroppedBuildGivesTheMovedElementsBackAndNoElementIsTakenTwice) {
  Harness<View> h(View{}, memo_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const auto red = [](const el::El& e) { return e.visual.fill == color::Color{1, 0, 0, 1}; };
  const auto memo_root = [](const el::El& e) { return e.memo_built != nullptr; };
  ASSERT_TRUE(memo_root(r.commit().retained_tree.nodes[2].element()));

  View v;
  BuiltTree dropped = CommitSteps::build_view(r, memo_view(v));
  ASSERT_EQ(dropped.reused.size(), 1U) << "the two memos, one after the other, are one run";
  EXPECT_EQ(dropped.reused[0].count, 6U);
  EXPECT_TRUE(dropped.reused[0].moved);
  EXPECT_TRUE(memo_root(dropped.nodes[2].element()));
  EXPECT_FALSE(memo_root(r.commit().retained_tree.nodes[2].element())) << "moved out, not copied";
  CommitSteps::give_back_elements(r, dropped);
  EXPECT_TRUE(memo_root(r.commit().retained_tree.nodes[2].element()));
  EXPECT_TRUE(memo_root(r.commit().retained_tree.nodes[5].element())) << "the run's second memo comes back too";
  EXPECT_FALSE(dropped.reused[0].moved);

  // The same memo twice: the second finds its nodes taken and is flattened anew.
  rebuild(h, [](View& v) { v.twice = true; });
  EXPECT_EQ(r.commit().retained_tree.flattened, 5U) << "the root, the list and the second copy";
  EXPECT_EQ(*r.arena().nodes[6].path, "list/#1/x");
  EXPECT_TRUE(red(r.commit().retained_tree.nodes[3].element()));
  EXPECT_TRUE(red(r.commit().retained_tree.nodes[6].element()));
  EXPECT_NE(r.arena().nodes[3].id, r.arena().nodes[6].id);
  // Back to one copy: it takes the second copy's nodes over under its own path.
  rebuild(h, [](View& v) { v.twice = false; });
  EXPECT_EQ(r.commit().retained_tree.flattened, 2U);
  EXPECT_EQ(r.commit().apply_scratch.moved_nodes.size(), 1U) << "the keyed memo's nodes move, the re-pathed ones are copied";
}

TEST(MemoReuse, ChangedContextsAndOwnChildrenDeclineReuse) {
  struct Case {
    const char* what;
    std::function<void(View&)> change;
    std::size_t flattened;
  };
  const Case cases[] = {
      {"selection skip of the parent", [](View& v) { v.skip = true; }, 8},
      {"own children", [](View& v) { v.own_children = true; }, 6},
      {"motion timing of the parent", [](View& v) { v.timing = std::pair{0.5F, 0.2F}; }, 8},
  };
  for (const Case& c : cases) {
    Harness<View> h(View{}, memo_view);
    h.advance(0.0);
    rebuild(h, c.change);
    EXPECT_EQ(h.runtime().commit().retained_tree.flattened, c.flattened) << c.what;
  }
  // A span whose first node is leaving in the scene is taken over but not clean: it enters again.
  {
    Harness<View> h(View{}, memo_view);
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    const types::NodeId first = r.arena().nodes[2].id;
    test_access(r).motion().scene.hold_leaving(first);
    test_access(r).motion().scene.calls.emplace();
    rebuild(h, [](View&) {});
    EXPECT_EQ(r.commit().retained_tree.flattened, 2U);
    EXPECT_EQ(r.commit().clean_spans, (std::vector<CleanApplySpan>{{5, 5, 3}})) << "only the second memo is clean";
    EXPECT_TRUE(std::ranges::any_of(*r.motion().scene.calls, [&](const auto& c) {
      return c.id == first && std::string_view(c.what) == "insert_delayed";
    }));
  }
  // Reuse switched off flattens every memo afresh.
  Harness<View> h(View{}, memo_view);
  h.advance(0.0);
  test_access(h.runtime()).commit().memo_reuse_enabled = false;
  rebuild(h, [](View&) {});
  EXPECT_EQ(h.runtime().commit().retained_tree.flattened, 8U);

  el::El plain = el::group();
  EXPECT_FALSE(same_element(plain, plain)) << "an element without a memo is never the built one";
  Memo m{5};
  EXPECT_TRUE(same_element(m.element, *m.element.memo_built->element));
  el::El moved = m.element;
  moved.visual.opacity = 0.5F;
  EXPECT_FALSE(same_element(moved, *m.element.memo_built->element));
}

}  // namespace
}  // namespace kivra::runtime::memo_reuse

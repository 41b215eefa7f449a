#include "kivra/runtime/nodes/flatten.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "kivra/el/focus.hpp"
#include "kivra/memo/memo.hpp"
#include "kivra/testing/harness.hpp"

namespace kivra::runtime::flatten {
namespace {

using testing::Harness;
using testing::Recording;

TEST(FlattenPaths, NodePathAndInScope) {
  struct PathCase {
    std::string_view parent;
    std::optional<std::string> key;
    std::size_t index;
    std::string_view path;
  };
  for (const PathCase& c : {PathCase{"", std::nullopt, 7, "#7"}, PathCase{"a", "b", 0, "a/b"},
                            PathCase{"", "root", 3, "root"}, PathCase{"a/#2", std::nullopt, 12, "a/#2/#12"}}) {
    EXPECT_EQ(node_path(c.parent, c.key, c.index), c.path) << c.path;
  }
  struct ScopeCase {
    std::string_view path;
    std::optional<std::string_view> scope;
    bool in;
  };
  for (const ScopeCase& c : {ScopeCase{"a/list/#3", "list", true}, ScopeCase{"a/lists/#3", "list", false},
                             ScopeCase{"a/lists/#3", std::nullopt, true}, ScopeCase{"list", "list", true},
                             ScopeCase{"a/list", "a/list", false}, ScopeCase{"", "list", false}}) {
    EXPECT_EQ(in_scope(c.path, c.scope), c.in) << c.path << " in " << c.scope.value_or("(none)");
  }
}

std::vector<std::string> flatten_paths(const RuntimeCore& r) {
  std::vector<std::string> out;
  for (const types::Node& n : r.arena().nodes) out.push_back(*n.path);
  return out;
}

TEST(FlattenPaths, KeylessSegmentsCountSiblingsAndSharedChildrenComeFirst) {
  Harness<Recording> keyless(Recording{}, [](Recording&) {
    return el::group().child(el::group().child(el::text("x"))).child(el::text("y"));
  });
  keyless.advance(0.0);
  EXPECT_EQ(flatten_paths(keyless.runtime()), (std::vector<std::string>{"", "#0", "#0/#0", "#1"}));

  Harness<Recording> shared(Recording{}, [](Recording&) {
    el::El parent = el::group().key("p").child(el::text("own"));
    auto part = std::make_shared<memo::Shared>();
    part->children.push_back(el::text("shared a"));
    part->children.push_back(el::group().key("s"));
    parent.memo_shared = std::move(part);
    return el::group().child(std::move(parent));
  });
  shared.advance(0.0);
  EXPECT_EQ(flatten_paths(shared.runtime()), (std::vector<std::string>{"", "p", "p/#0", "p/s", "p/#2"}));
}

// An expanded memo is a plain element: a flatten after the expansion sees each child once, the
// shared ones first, and a memo part held elsewhere keeps its children.
TEST(FlattenPaths, AnExpandedMemoIsFlattenedOnce) {
  for (const bool held_elsewhere : {false, true}) {
    auto part = std::make_shared<memo::Shared>();
    part->children.push_back(el::text("shared a"));
    part->children.push_back(el::group().key("s"));
    part->flags = 1U;
    Harness<Recording> h(Recording{}, [part, held_elsewhere](Recording&) mutable {
      el::El parent = el::group().key("p").child(el::text("own"));
      parent.memo_shared = held_elsewhere ? part : std::exchange(part, nullptr);
      el::El plain = std::move(parent).expand_memo();
      EXPECT_FALSE(plain.memo_shared) << "the memo part is dropped";
      EXPECT_TRUE(plain.needs_measure) << "the shared flags are ORed in";
      return el::group().child(std::move(plain));
    });
    h.advance(0.0);
    EXPECT_EQ(flatten_paths(h.runtime()), (std::vector<std::string>{"", "p", "p/#0", "p/s", "p/#2"}))
        << (held_elsewhere ? "shared part held elsewhere" : "sole owner");
    if (held_elsewhere) {
      EXPECT_EQ(part->children.size(), 2U) << "a part another holds keeps its children";
    }
  }
}

struct Order {
  bool swapped = false;
  bool extra = false;
};

el::El flatten_order_view(Order& o) {
  el::El list = el::group().key("list");
  for (const char* k : o.swapped ? std::vector<const char*>{"b", "a"} : std::vector<const char*>{"a", "b"}) {
    std::move(list).child(el::group().key(k));
  }
  // c fades out, so that it is still leaving when it comes back.
  if (o.extra) std::move(list).child(el::group().key("c").transition(kivra_motion::transition::Transition{}));
  return el::group().child(std::move(list));
}

TEST(FlattenIdentity, IdsFollowPathsAcrossReordersAndReturns) {
  Harness<Order> h(Order{}, flatten_order_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  auto id_of = [&](std::string_view path) { return r.arena().nodes.at(*r.find_path(path)).id; };
  const types::NodeId a = id_of("list/a");
  const types::NodeId b = id_of("list/b");
  EXPECT_EQ(r.arena().next_id, 5U);

  auto turn = [&](Order next) {
    r.run_with_tx([next](states::States& s, el::tx::Tx&) {
      s.get<Order>() = next;
      return true;
    });
    h.advance(1.0 / 60.0);
  };
  turn(Order{true, false});
  EXPECT_EQ(id_of("list/a"), a);
  EXPECT_EQ(id_of("list/b"), b);
  EXPECT_EQ(r.arena().path_ids.at("list/a"), a);

  turn(Order{true, true});
  const types::NodeId c = id_of("list/c");
  EXPECT_EQ(c.value, 5U) << "a new path takes the next counter value";
  turn(Order{false, false});
  ASSERT_TRUE(r.find_path("list/c"));
  EXPECT_TRUE(r.arena().nodes[*r.find_path("list/c")].leaving);
  turn(Order{false, true});
  EXPECT_EQ(id_of("list/c"), c) << "a path that comes back while its node still leaves gets its id back";
  EXPECT_FALSE(r.arena().nodes[*r.find_path("list/c")].leaving);
  EXPECT_EQ(r.arena().next_id, 6U);

  // Once its exit has ended and nothing is kept under its id, the path is forgotten: a later
  // element there is a new one.
  turn(Order{false, false});
  for (int frame = 0; frame < 600 && r.find_path("list/c"); ++frame) h.advance(1.0 / 60.0);
  ASSERT_FALSE(r.find_path("list/c")) << "the exit ends";
  turn(Order{false, false});
  EXPECT_FALSE(r.arena().path_ids.contains("list/c"));
  turn(Order{false, true});
  EXPECT_EQ(id_of("list/c").value, 6U);
}

types::Node flatten_old_node(std::string path, std::uint64_t id) {
  types::Node n;
  n.path = std::make_shared<const std::string>(std::move(path));
  n.id = types::NodeId{id};
  return n;
}

TEST(FlattenIdentity, TheCursorMatchesInOrderAndSkipsNodesThatMayNotBeTaken) {
  struct Case {
    const char* what;
    void (*mark)(types::Node&);
    bool taken;
  };
  const Case cases[] = {
      {"an ordinary node", [](types::Node&) {}, true},
      {"a leaving node", [](types::Node& n) { n.leaving = true; }, false},
      {"a node that edits text",
       [](types::Node& n) {
         types::NodeCold cold;
         cold.text_input = true;
         n.cold = std::make_shared<types::NodeCold>(std::move(cold));
       },
       false},
      {"a node whose focus returns",
       [](types::Node& n) {
         auto focus = std::make_shared<el::focus::FocusSpec>();
         focus->return_target = "opener";
         n.focus = std::move(focus);
       },
       false},
      {"a focus without a return target", [](types::Node& n) { n.focus = std::make_shared<el::focus::FocusSpec>(); },
       true},
  };
  for (const Case& c : cases) {
    std::vector<types::Node> old{flatten_old_node("#0", 1), flatten_old_node("#0/a", 2)};
    c.mark(old[1]);
    std::unordered_map<types::NodeId, std::uint32_t, kivra_motion::props::NodeIdHash> index{{old[0].id, 0},
                                                                                          {old[1].id, 1}};
    types::PathIds key_ids{{"#0", old[0].id}, {"#0/a", old[1].id}};
    std::uint64_t next = 3;
    FlattenCtx ctx;
    ctx.old_nodes = &old;
    ctx.id_index = &index;
    ctx.key_ids = &key_ids;
    ctx.next_id = &next;
    ctx.matchable = old.size();

    EXPECT_EQ(assign_identity("#0", 0, ctx).second.value, 1U) << c.what;
    const auto [path, id] = assign_identity("#0/a", 1, ctx);
    EXPECT_EQ(id.value, 2U) << c.what << ": the id still comes from the path table";
    EXPECT_EQ(*path, "#0/a") << c.what;
    EXPECT_EQ(ctx.pairs.size(), c.taken ? 2U : 1U) << c.what;
    EXPECT_EQ(old[1].path->empty(), c.taken) << c.what << ": a taken path string is moved out";
    EXPECT_EQ(next, 3U) << c.what;
  }
}

TEST(FlattenIdentity, AMissedCursorFindsTheOldNodeByIdAndJumpsPastIt) {
  std::vector<types::Node> old{flatten_old_node("#0", 1), flatten_old_node("#0/a", 2), flatten_old_node("#0/b", 3)};
  std::unordered_map<types::NodeId, std::uint32_t, kivra_motion::props::NodeIdHash> index{
      {old[0].id, 0}, {old[1].id, 1}, {old[2].id, 2}};
  types::PathIds key_ids{{"#0", {1}}, {"#0/a", {2}}, {"#0/b", {3}}};
  std::uint64_t next = 4;
  FlattenCtx ctx{&old, {}, &index, &key_ids, &next, old.size(), 0, true};
  assign_identity("#0", 0, ctx);
  EXPECT_EQ(assign_identity("#0/b", 1, ctx).second.value, 3U);
  EXPECT_EQ(ctx.cursor, 3U);
  EXPECT_EQ(assign_identity("#0/a", 2, ctx).second.value, 2U) << "found through the tables";
  using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(ctx.pairs, (Pairs{{0, 0}, {2, 1}, {1, 2}}));

  // Without a usable old list the ids come from the table and nothing is taken.
  std::vector<types::Node> kept{flatten_old_node("#0", 1)};
  FlattenCtx unusable{&kept, {}, &index, &key_ids, &next, kept.size(), 0, false};
  EXPECT_EQ(assign_identity("#0", 0, unusable).second.value, 1U);
  EXPECT_EQ(*kept[0].path, "#0");
  EXPECT_TRUE(unusable.pairs.empty());
  // Past the matchable count nothing is matched either.
  FlattenCtx past{&kept, {}, &index, &key_ids, &next, 0, 0, true};
  assign_identity("#0", 0, past);
  EXPECT_TRUE(past.pairs.empty());
}

}  // namespace
}  // namespace kivra::runtime::flatten

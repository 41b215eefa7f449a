#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "kivra/el/el.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/runtime/paint/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

struct SecretShown {
  bool present = true;
};

TEST(LeavingText, ARevealedSecretThatLeavesIsDrawnConcealedThroughItsExit) {
  Runtime<SecretShown> runtime(SecretShown{}, testing::text_config(), [](SecretShown& s) {
    el::El root = el::group().column().size(300, 100);
    if (!s.present) return root;
    el::El secret = el::text("").key("pin").size(200, 20).transition(kivra_motion::transition::Transition{});
    el::text_spec::TextSpec& spec = make_mut(secret.text_part);
    spec.replace_content("hunter2");
    spec.conceal();
    spec.secret.assign("hunter2");
    spec.reveal = true;
    return std::move(root).child(std::move(secret));
  });
  testing::HarnessCore h(runtime);
  h.advance(0.0);
  const std::uint32_t shown = *runtime.find_path("pin");
  ASSERT_TRUE(PaintSteps::painted_text(runtime, shown).layout && *PaintSteps::painted_text(runtime, shown).layout);
  EXPECT_EQ((*PaintSteps::painted_text(runtime, shown).layout)->text(), "hunter2") << "shown while revealed";
  runtime.state().present = false;
  runtime.rebuild(el::tx::Tx{});
  const auto left = std::ranges::find_if(runtime.arena().nodes, [](const types::Node& n) { return n.leaving && n.key == "pin"; });
  ASSERT_NE(left, runtime.arena().nodes.end()) << "kept through its exit";
  const RuntimeCore::PaintedText drawn = PaintSteps::painted_text(runtime, static_cast<std::uint32_t>(left - runtime.arena().nodes.begin()));
  ASSERT_TRUE(drawn.layout && *drawn.layout);
  EXPECT_EQ((*drawn.layout)->text().find("hunter2"), std::string_view::npos);
  EXPECT_EQ(left->text->source_text().find("hunter2"), std::string_view::npos);
}

struct ManyKeys {
  int first = 0;
};

TEST(KeyIds, PathsOfNodesThatWentAreForgottenAndAScrollersIdOutlivesItsNode) {
  testing::Harness<ManyKeys> h(ManyKeys{}, [](ManyKeys& s) {
    el::El root = el::group().column().size(300, 300);
    for (int i = s.first; i < s.first + 5; ++i) root = std::move(root).child(el::group().key("k" + std::to_string(i)).size(10, 10));
    return root;
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const std::size_t after_first = r.arena().path_ids.size();
  for (int turn = 1; turn <= 20; ++turn) {
    h.state().first = turn * 5;
    r.rebuild(el::tx::Tx{});
  }
  EXPECT_EQ(r.arena().path_ids.size(), after_first) << "one page of keys, not every page ever built";
  EXPECT_FALSE(r.arena().path_ids.contains("k0"));
  // An id whose scroll state is kept stays with its path.
  const types::NodeId kept = r.arena().path_ids.at("k100");
  test_access(r).scrolling().scrolls[kept];
  h.state().first = 0;
  r.rebuild(el::tx::Tx{});
  ASSERT_TRUE(r.arena().path_ids.contains("k100"));
  EXPECT_EQ(r.arena().path_ids.at("k100"), kept);
}

// Two cards that paint into cached layers, each while the state says so.
struct CachedCards {
  bool first = true;
  bool second = true;
  bool hover = false;  // the first card is a hover group
};

el::El cached_cards_view(CachedCards& s) {
  const auto card = [](const char* key, bool cached) {
    el::El c = el::group().key(key).size(100, 60).bg({1, 1, 1, 1}).child(el::group().size(40, 20).bg({0, 0, 1, 1}));
    c.visual.cached_root = cached;
    return c;
  };
  el::El first = card("first", s.first);
  if (s.hover) first = std::move(first).group_opacity(0.5F, 1.0F);
  return el::group().column().child(std::move(first)).child(card("second", s.second));
}

TEST(PaintCaches, ATreeWithoutACachedRootEmptiesBothCachesAndOneWithKeepsThemForItsNodes) {
  testing::Harness<CachedCards> h(CachedCards{}, cached_cards_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  cache_layer::Caches& caches = test_access(r).paint().paint_scratch.caches;
  const types::NodeId first = r.arena().nodes.at(*r.find_path("first")).id;
  const types::NodeId second = r.arena().nodes.at(*r.find_path("second")).id;
  ASSERT_TRUE(caches.entries.contains(first) && caches.entries.contains(second));
  for (const auto& [id, entry] : caches.entries) caches.retained[id] = entry.hash;

  // One card stops caching: the other still is a cached root, and both nodes are in the scene.
  h.state().first = false;
  r.rebuild(el::tx::Tx{});
  EXPECT_TRUE(caches.entries.contains(first)) << "a node the scene holds keeps its entry";
  EXPECT_TRUE(caches.entries.contains(second));

  // Neither caches: nothing will open a layer, and both maps are emptied by the commit.
  h.state().second = false;
  r.rebuild(el::tx::Tx{});
  EXPECT_TRUE(caches.entries.empty());
  EXPECT_TRUE(caches.retained.empty());
}

// Paint opens its hover-group and cached-layer passes from the flags each commit records.
TEST(TreeFeatures, EachCommitRecordsWhetherSomeElementIsAHoverGroupOrACachedRoot) {
  struct Case {
    CachedCards cards;
    bool hover_group;
    bool cached_root;
  };
  testing::Harness<CachedCards> h(CachedCards{}, cached_cards_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  for (const Case& c : {Case{{true, true, false}, false, true}, Case{{false, true, true}, true, true},
                        Case{{false, false, true}, true, false}, Case{{false, false, false}, false, false}}) {
    h.state() = c.cards;
    r.rebuild(el::tx::Tx{});
    EXPECT_EQ(r.commit().tree_features.hover_group, c.hover_group) << c.cards.first << c.cards.second << c.cards.hover;
    EXPECT_EQ(r.commit().tree_features.cached_root, c.cached_root) << c.cards.first << c.cards.second << c.cards.hover;
  }
}

}  // namespace
}  // namespace kivra::runtime

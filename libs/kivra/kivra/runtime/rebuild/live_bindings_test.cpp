#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/thread.hpp"
#include "kivra/live/live.hpp"
#include "kivra/pixels/pixels.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_motion/scene_props.hpp"
#include "kivra/runtime/rebuild/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

// Boxes "a" and "b", each bound to the shared opacity while its flag is set.
struct TwoBoxes {
  live::Live<float> opacity = live::Live<float>::new_(1.0F);
  bool bind_a = true;
  bool bind_b = true;
};

el::El opacity_box(const char* key, bool bound, const live::Live<float>& opacity) {
  el::El box = el::group().key(key).size(20, 20).bg({0, 0, 1, 1});
  if (!bound) return box;
  return std::move(box).bind_live(live::Bound{std::nullopt, opacity.source(), std::nullopt, std::nullopt, live::Target::Opacity});
}

el::El two_boxes(TwoBoxes& s) {
  return el::group().child(opacity_box("a", s.bind_a, s.opacity)).child(opacity_box("b", s.bind_b, s.opacity));
}

// A wake callback that counts its calls.
struct Counter {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::function<void()> callback() const {
    return [calls = calls] { calls->fetch_add(1); };
  }
  int operator*() const { return calls->load(); }
};

TEST(LiveBindings, OneSubscriptionPerSourceLastsWhileAnyMountedNodeBindsIt) {
  testing::Harness<TwoBoxes> h(TwoBoxes{}, two_boxes);
  h.advance(0.0);
  Counter woken;
  h.runtime().reset_live_wake(woken.callback());
  EXPECT_EQ(h.runtime().live().live_subscriptions.size(), 1U) << "two nodes, one source";
  h.with_tx([](TwoBoxes& s, el::tx::Tx&) { s.bind_a = false; });
  h.advance(0.016);
  ASSERT_EQ(h.runtime().live().live_subscriptions.size(), 1U) << "b still binds it";
  h.state().opacity.set(0.5F);
  EXPECT_EQ(*woken, 1);
  h.advance(0.016);
  h.with_tx([](TwoBoxes& s, el::tx::Tx&) { s.bind_b = false; });
  h.advance(0.016);
  EXPECT_TRUE(h.runtime().live().live_subscriptions.empty());
  h.state().opacity.set(0.25F);
  EXPECT_EQ(*woken, 1) << "nobody binds the source any more";
}

// Boxes bound to sources by index, in the order the state lists them; a source may repeat.
struct Shuffled {
  std::array<live::Live<float>, 4> sources{live::Live<float>::new_(1.0F), live::Live<float>::new_(1.0F),
                                           live::Live<float>::new_(1.0F), live::Live<float>::new_(1.0F)};
  std::vector<int> order;
};

el::El shuffled_boxes(Shuffled& s) {
  el::El column = el::group().column();
  for (std::size_t k = 0; k < s.order.size(); ++k) {
    const auto& source = s.sources[static_cast<std::size_t>(s.order[k])];
    const std::string key = "box" + std::to_string(k);
    std::move(column).child(opacity_box(key.c_str(), true, source));
  }
  return column;
}

// However the bound sources move between commits, each has one subscription and no other source
// keeps one.
TEST(LiveBindings, SourcesThatChangePlacesKeepOneSubscriptionEach) {
  const std::vector<std::vector<int>> orders{{0, 1, 2}, {2, 1, 0}, {1, 3, 1}, {3, 0, 1, 2}, {}, {2}};
  testing::Harness<Shuffled> h(Shuffled{.order = orders[0]}, shuffled_boxes);
  h.advance(0.0);
  Counter woken;
  h.runtime().reset_live_wake(woken.callback());
  double t = 0.0;
  for (const std::vector<int>& order : orders) {
    h.with_tx([&order](Shuffled& s, el::tx::Tx&) { s.order = order; });
    h.advance(t += 0.016);
    std::vector<std::uint64_t> expected;
    for (const int k : order) {
      const std::uint64_t id = h.state().sources[static_cast<std::size_t>(k)].source()->id();
      if (std::ranges::find(expected, id) == expected.end()) expected.push_back(id);
    }
    std::vector<std::uint64_t> held;
    for (const auto& subscription : h.runtime().live().live_subscriptions) held.push_back(subscription->source_id);
    std::ranges::sort(expected);
    std::ranges::sort(held);
    EXPECT_EQ(held, expected) << "after " << ::testing::PrintToString(order);
  }
}

TEST(LiveBindings, ANodeTheSceneDoesNotHoldGetsNoSubscription) {
  testing::Harness<TwoBoxes> h(TwoBoxes{.bind_b = false}, two_boxes);
  h.advance(0.0);
  Counter woken;
  RuntimeCore& r = h.runtime();
  r.reset_live_wake(woken.callback());
  ASSERT_EQ(r.live().live_subscriptions.size(), 1U);
  test_access(r).motion().scene.unmount(test_access(r).arena().nodes[*r.find_path("a")].id);
  r.attach_live_bindings();
  EXPECT_TRUE(r.live().live_subscriptions.empty());
  EXPECT_FALSE(r.live().live_refresh) << "no mounted node binds anything";
  h.state().opacity.set(0.5F);
  EXPECT_EQ(*woken, 0);
}

TEST(LiveBindings, AfterAResetOnlyTheNewCallbackIsCalled) {
  testing::Harness<TwoBoxes> h(TwoBoxes{}, two_boxes);
  h.advance(0.0);
  Counter first, second;
  h.runtime().reset_live_wake(first.callback());
  h.state().opacity.set(0.5F);
  ASSERT_EQ(*first, 1);
  h.advance(0.016);
  h.runtime().reset_live_wake(second.callback());
  for (const float v : {0.1F, 0.2F}) {
    h.state().opacity.set(v);
    h.advance(0.016);
  }
  EXPECT_EQ(*first, 1) << "the old wake is never called again";
  EXPECT_EQ(*second, 2);
  EXPECT_EQ(h.runtime().live().live_subscriptions.size(), 1U);
}

TEST(LiveBindings, AHiddenWindowIsCalledOnceWhenShownWithAChangePending) {
  testing::Harness<TwoBoxes> h(TwoBoxes{}, two_boxes);
  h.advance(0.0);
  Counter woken;
  RuntimeCore& r = h.runtime();
  r.set_visible(false);
  r.reset_live_wake(woken.callback());
  EXPECT_FALSE(r.live().live_wake->is_visible()) << "the new wake takes the window's visibility";
  for (const float v : {0.1F, 0.2F, 0.3F}) h.state().opacity.set(v);
  EXPECT_EQ(*woken, 0);
  r.set_visible(true);
  r.live().live_wake->visible(true);
  EXPECT_EQ(*woken, 1);
  h.advance(0.016);
  const auto shown = r.motion().scene.value<float>(r.arena().nodes[*r.find_path("a")].id, kivra_motion::props::PropId{kivra_motion::scene::kOpacity});
  ASSERT_TRUE(shown);
  EXPECT_FLOAT_EQ(*shown, 0.3F);
}

struct Plain {};

// Two images and nothing bound: their producer's changes wake the window, yet no frame has to
// read bound values for them.
struct Images {
  Rc<pixels::Pixels> first = pixels::Pixels::new_();
  Rc<pixels::Pixels> second = pixels::Pixels::new_();
};

el::El two_images(Images& s) {
  return el::group()
      .child(el::group().key("first").size(40, 20).pixels_fit(s.first, pixels::FitMode::Stretch))
      .child(el::group().key("second").size(40, 20).pixels_fit(s.second, pixels::FitMode::Stretch));
}

TEST(LiveBindings, ImagesAloneWakeTheWindowWithoutAskingForAReading) {
  Images images;
  images.first->set(2, 1, std::vector<std::uint8_t>(2 * 4, 255));
  images.second->set(2, 1, std::vector<std::uint8_t>(2 * 4, 255));
  testing::Harness<Images> h(images, two_images);
  h.advance(0.0);
  Counter woken;
  RuntimeCore& r = h.runtime();
  r.reset_live_wake(woken.callback());
  EXPECT_EQ(r.live().live_subscriptions.size(), 2U);
  EXPECT_FALSE(r.live().live_refresh) << "nothing to read";
  h.advance(0.016);
  r.attach_live_bindings();
  EXPECT_FALSE(r.live().live_refresh);
  images.second->set(1, 1, std::vector<std::uint8_t>(4, 0));
  EXPECT_EQ(*woken, 1);
  EXPECT_TRUE(r.live().live_wake->is_pending());
}

TEST(LiveBindings, WithoutSubscriptionsTheRefreshDoesNothingEvenWhenForced) {
  testing::Harness<Plain> h(Plain{}, [](Plain&) { return el::group().child(el::group().key("x").size(10, 10)); });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  r.attach_live_bindings();
  EXPECT_FALSE(r.live().live_refresh);
  const std::uint64_t refreshes = r.live().live_refreshes;
  test_access(r).live().live_refresh = true;
  EXPECT_FALSE(RebuildSteps::refresh_live_text(r, true));
  EXPECT_EQ(r.live().live_refreshes, refreshes);
}

// 64 sources, each bound as the opacity of a box of its own.
struct ManyBoxes {
  std::vector<live::Live<float>> sources;
};

el::El many_boxes(ManyBoxes& s) {
  el::El root = el::group().column();
  for (std::size_t i = 0; i < s.sources.size(); ++i) {
    root = std::move(root).child(opacity_box(("box" + std::to_string(i)).c_str(), true, s.sources[i]));
  }
  return root;
}

TEST(LiveBindings, BurstsFromManyThreadsCoalesceIntoFramesAndSkipHiddenWindows) {
  constexpr int kSources = 64, kThreads = 8, kSets = 25'000;
  ManyBoxes shared;
  for (int i = 0; i < kSources; ++i) shared.sources.push_back(live::Live<float>::new_(0.0F));
  testing::Harness<ManyBoxes> shown(ManyBoxes{shared}, many_boxes, 400, 2000);
  testing::Harness<ManyBoxes> hidden(ManyBoxes{shared}, many_boxes, 400, 2000);
  shown.advance(0.0);
  hidden.advance(0.0);
  Counter shown_calls, hidden_calls;
  shown.runtime().reset_live_wake(shown_calls.callback());
  hidden.runtime().set_visible(false);
  hidden.runtime().reset_live_wake(hidden_calls.callback());
  ASSERT_EQ(shown.runtime().live().live_subscriptions.size(), std::size_t{kSources});

  std::atomic<int> running{kThreads};
  std::vector<std::jthread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.push_back(base::spawn("live-producer", [&, t] {
      // Thread t writes sources t, t + 8, ...; its last value for each is (kSets - 1) / kSets.
      for (int n = 0; n < kSets; ++n) {
        const auto& source = shared.sources[std::size_t(t + kThreads * (n % (kSources / kThreads)))];
        source.set(float(n / (kSources / kThreads)) / float(kSets));
      }
      running.fetch_sub(1);
    }));
  }
  int frames = 0;
  while (running.load() > 0) {
    shown.advance(0.016);
    ++frames;
  }
  producers.clear();
  shown.advance(0.016);
  ++frames;
  EXPECT_LE(*shown_calls, frames + 1);
  EXPECT_GE(*shown_calls, 1);
  RuntimeCore& r = shown.runtime();
  for (int i = 0; i < kSources; ++i) {
    const auto value = r.motion().scene.value<float>(r.arena().nodes[*r.find_path("box" + std::to_string(i))].id,
                                            kivra_motion::props::PropId{kivra_motion::scene::kOpacity});
    ASSERT_TRUE(value) << i;
    const float last = live::decode_lanes(shared.sources[std::size_t(i)].source()->value.load())[0];
    EXPECT_FLOAT_EQ(*value, last) << "box " << i;
  }
  EXPECT_EQ(*hidden_calls, 0);
  hidden.runtime().set_visible(true);
  hidden.runtime().live().live_wake->visible(true);
  EXPECT_EQ(*hidden_calls, 1);
}

}  // namespace
}  // namespace kivra::runtime

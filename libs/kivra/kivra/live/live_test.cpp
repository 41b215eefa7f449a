#include "kivra/live/live.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "base/thread.hpp"

namespace kivra::live {
namespace {

struct Counted {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  Rc<Wake> wake = Wake::new_([calls = calls] { calls->fetch_add(1); });
};

std::uint32_t lane0(const Source& source) { return static_cast<std::uint32_t>(source.value.load()); }

TEST(LiveValues, PublishingRules) {
  const float max = std::numeric_limits<float>::max();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Row {
    const char* name;
    float initial;
    std::function<bool(const Live<float>&)> publish;
    bool published;
    float stored;
    int wakes;
  };
  const Row rows[] = {
      {"minus zero on zero", 0.0F, [](const Live<float>& l) { return l.set(-0.0F); }, false, 0.0F, 0},
      {"plus infinity is the largest float", 0.0F, [&](const Live<float>& l) { return l.set(inf); }, true, max, 1},
      {"minus infinity", 0.0F, [&](const Live<float>& l) { return l.snap(-inf); }, true, -max, 1},
      {"NaN publishes nothing", 1.0F, [&](const Live<float>& l) { return l.set(nan) || l.snap(nan); }, false, 1.0F, 0},
      {"NaN start is 0", nan, [](const Live<float>&) { return false; }, false, 0.0F, 0},
      {"the same value twice", 0.0F, [](const Live<float>& l) { return l.set(2.0F) && !l.set(2.0F); }, true, 2.0F, 1},
      {"the same snap twice", 0.0F, [](const Live<float>& l) { return l.snap(2.0F) && !l.snap(2.0F); }, true, 2.0F, 1},
      {"set of the stored value after animate",
       0.0F,
       [](const Live<float>& l) { return l.animate(0.0F, 3.0F, std::chrono::seconds(1)) && l.set(3.0F); },
       true,
       3.0F,
       1},
  };
  for (const Row& row : rows) {
    const auto live = Live<float>::new_(row.initial);
    Counted counted;
    live.source()->subscribe(counted.wake);
    EXPECT_EQ(row.publish(live), row.published) << row.name;
    EXPECT_EQ(lane0(*live.source()), std::bit_cast<std::uint32_t>(row.stored)) << row.name;
    EXPECT_EQ(counted.calls->load(), row.wakes) << row.name;
  }
}

TEST(LiveValues, SequenceAndAnimationWords) {
  const auto live = Live<float>::new_(1.0F);
  const Source& source = *live.source();
  EXPECT_EQ(source.seq.load(), 0U);
  EXPECT_TRUE(live.set(2.0F));
  EXPECT_EQ(source.seq.load(), 0U) << "a set in mode Set does not advance the count";
  EXPECT_TRUE(live.snap(3.0F));
  EXPECT_EQ(source.seq.load(), 4U + 1U);
  EXPECT_TRUE(live.animate(0.0F, 1.0F, std::numeric_limits<std::uint64_t>::max(), 999'999'999U));
  EXPECT_EQ(source.duration_ns.load(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(source.seq.load(), 8U + 2U);
  EXPECT_TRUE(live.animate(0.0F, 1.0F, std::chrono::milliseconds(250))) << "animate publishes even unchanged";
  EXPECT_EQ(source.duration_ns.load(), 250'000'000U);
  EXPECT_NE(Live<float>::new_(0).source()->id(), LiveText::new_("").source()->id());
}

TEST(LiveValues, WakesCoalesceAndWaitWhileHidden) {
  const auto live = Live<float>::new_(0.0F);
  Counted visible;
  Counted hidden;
  hidden.wake->visible(false);
  const auto first = live.source()->subscribe(visible.wake);
  EXPECT_EQ(live.source()->subscribe(visible.wake), first) << "one wake, one subscription";
  live.source()->subscribe(hidden.wake);
  for (int i = 1; i <= 10; ++i) live.set(static_cast<float>(i));
  EXPECT_EQ(visible.calls->load(), 1);
  EXPECT_EQ(hidden.calls->load(), 0);
  hidden.wake->visible(true);
  EXPECT_EQ(hidden.calls->load(), 1);
  hidden.wake->visible(true);
  EXPECT_EQ(hidden.calls->load(), 1) << "already visible: no second call";

  EXPECT_TRUE(visible.wake->take_pending());
  first->active.store(0);
  live.set(20.0F);
  EXPECT_EQ(visible.calls->load(), 1) << "an inactive subscription is skipped";
  EXPECT_EQ(live.source()->subscribe(visible.wake), first) << "subscribing again reactivates it";
  live.set(21.0F);
  EXPECT_EQ(visible.calls->load(), 2);
}

TEST(LiveValues, BindingReadings) {
  const auto token = std::make_shared<LiveToken>();
  const auto live = Live<float>::new_(5.0F);
  Bound bound{std::nullopt, live.source(), std::nullopt, std::nullopt, Target::Opacity};
  const u128 five = *LiveValue<float>::encode(5.0F);
  EXPECT_EQ(bound.read(token, 0).change, (Change{Change::Kind::Set, five, 0, 0})) << "a new binding reads Set";
  EXPECT_FALSE(bound.read(token, 0).change) << "nothing published since";
  live.snap(6.0F);
  EXPECT_EQ(bound.read(token, 0).change->kind, Change::Kind::Snap);
  live.animate(1.0F, 2.0F, std::chrono::milliseconds(500));
  const auto animated = bound.read(token, 0).change;
  ASSERT_TRUE(animated);
  EXPECT_EQ(animated->kind, Change::Kind::Animate);
  EXPECT_EQ(animated->from, *LiveValue<float>::encode(1.0F));
  EXPECT_EQ(animated->value, *LiveValue<float>::encode(2.0F));
  EXPECT_DOUBLE_EQ(animated->seconds, 0.5);

  // An entrance motion runs from the time the runtime first saw the source.
  Bound entering{std::nullopt, Source::with_motion(*LiveValue<float>::encode(10.0F), 0, 2.0), std::nullopt,
                 std::nullopt, Target::Opacity};
  EXPECT_DOUBLE_EQ(entering.attach(token, 100.0), 100.0);
  const auto start = entering.read(token, 100.0);
  EXPECT_TRUE(start.moving);
  EXPECT_EQ(start.change->value, 0U);
  const auto middle = entering.read(token, 101.0);
  EXPECT_EQ(middle.change->value, *LiveValue<float>::encode(5.0F));
  const auto done = entering.read(token, 103.0);
  EXPECT_FALSE(done.moving);
  EXPECT_EQ(done.change->value, *LiveValue<float>::encode(10.0F));
}

TEST(LiveValues, LiveTextVersions) {
  const auto text = LiveText::new_("a");
  Counted counted;
  text.source()->subscribe(counted.wake);
  std::optional<u128> last;
  ASSERT_TRUE(text.read(last));
  EXPECT_FALSE(text.read(last)) << "an up-to-date cache reads nothing";
  const std::string values[] = {"a", "b", "b", "cc", "a"};
  u128 version = 0;
  for (const auto& value : values) {
    const bool changed = text.set(value);
    version += changed ? 1 : 0;
    EXPECT_EQ(text.source()->value.load(), version) << value;
  }
  EXPECT_EQ(version, 3U);
  const auto now = text.read(last);
  ASSERT_TRUE(now);
  EXPECT_EQ(*now, "a");
  EXPECT_EQ(counted.calls->load(), 1) << "notifications coalesce until the frame step";
}

TEST(LiveValues, AReaderNeverSeesTornLanes) {
  const auto live = Live<std::array<float, 4>>::new_({0, 0, 0, 0});
  const auto token = std::make_shared<LiveToken>();
  Bound bound{std::nullopt, live.source(), std::nullopt, std::nullopt, Target::Frame};
  std::atomic<bool> done{false};
  auto producer = base::spawn("live producer", [&] {
    for (int v = 1; v <= 100'000; ++v) {
      const auto f = static_cast<float>(v);
      live.set({f, f, f, f});
    }
    done.store(true);
  });
  int torn = 0;
  while (!done.load()) {
    const auto reading = bound.read(token, 0);
    if (!reading.change) continue;
    const auto lanes = decode_lanes(reading.change->value);
    if (lanes[0] != lanes[1] || lanes[1] != lanes[2] || lanes[2] != lanes[3]) ++torn;
  }
  producer.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(decode_lanes(live.source()->value.load())[3], 100'000.0F);
}

// Eight producers publish over 64 sources that two wakes hear, one shown and one hidden, while
// a frame loop takes the shown wake's flag: the shown window is called at most once per frame
// taken (plus the last), the hidden one only when it shows, and every source ends at its last
// value. ThreadSanitizer runs this too (scripts/test --tsan).
TEST(LiveValues, ManyProducersCoalesceIntoFramesAndSkipAHiddenWake) {
  constexpr int kSources = 64;
  constexpr int kThreads = 8;
  constexpr int kSets = 25'000;
  std::vector<Live<float>> sources;
  for (int i = 0; i < kSources; ++i) sources.push_back(Live<float>::new_(-1.0F));
  Counted shown;
  Counted hidden;
  hidden.wake->visible(false);
  std::vector<Rc<Subscription>> subscriptions;
  for (const auto& live : sources) {
    subscriptions.push_back(live.source()->subscribe(shown.wake));
    subscriptions.push_back(live.source()->subscribe(hidden.wake));
  }
  std::atomic<int> running{kThreads};
  std::vector<std::jthread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.push_back(base::spawn("live burst", [&, t] {
      // Thread t owns sources 8t to 8t + 7 and sets them in turn.
      for (int k = 0; k < kSets; ++k) sources[t * 8 + k % 8].set(static_cast<float>(k));
      running.fetch_sub(1);
    }));
  }
  int frames = 0;
  while (running.load() > 0) {
    if (shown.wake->take_pending()) ++frames;
    std::this_thread::yield();
  }
  producers.clear();
  if (shown.wake->take_pending()) ++frames;
  EXPECT_LE(shown.calls->load(), frames + 1);
  EXPECT_GE(shown.calls->load(), 1);
  for (int i = 0; i < kSources; ++i) {
    EXPECT_EQ(decode_lanes(sources[i].source()->value.load())[0], static_cast<float>(kSets - 8 + i % 8)) << i;
  }
  EXPECT_EQ(hidden.calls->load(), 0);
  hidden.wake->visible(true);
  EXPECT_EQ(hidden.calls->load(), 1);
}

TEST(LiveValues, ColourEncodingRefusesNanAndFoldsNegativeZero) {
  using Encoding = LiveValue<color::Color>;
  EXPECT_FALSE(Encoding::encode(color::Color{std::nanf(""), 0, 0, 1}));
  EXPECT_EQ(Encoding::encode(color::Color{-0.0F, 0, 0, 1}), Encoding::encode(color::Color{0, 0, 0, 1}));
  EXPECT_EQ(Encoding::encode(color::Color{std::numeric_limits<float>::infinity(), 0, 0, 1}),
            Encoding::encode(color::Color{std::numeric_limits<float>::max(), 0, 0, 1}));
}

}  // namespace
}  // namespace kivra::live

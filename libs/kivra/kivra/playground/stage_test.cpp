// Timed scripts on a stage: exact spacing however late the frames, the order of due steps, the
// tolerance, the per-call limit and the wake-ups asked for.

#include "kivra/playground/stage.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "kivra/playground/demo_test.hpp"

namespace kivra::playground {
namespace {

using Card = demo::Card;

struct Scripts : ::testing::Test {
  stage::Stage<Card> stage{};
  std::vector<edit::keys::KeyEvent> keys;
  std::vector<std::chrono::nanoseconds> wakes;

  bool frame(double now) {
    el::tx::Tx tx;
    const bool ran = stage::run_due(stage, tx, keys, now);
    wakes = tx.wakes;
    return ran;
  }
  void at(double t, int mark) {
    stage.timed.push_back({t, [mark](Card& c, stage::Play<Card>& p) {
                             c.counter = c.counter * 10 + mark;
                             c.steps.push_back(p.now());
                           }});
  }
};

TEST_F(Scripts, AChainKeepsItsSpacingHoweverLateTheFramesCome) {
  std::function<void(Card&, stage::Play<Card>&)> step = [&step](Card& c, stage::Play<Card>& p) {
    c.steps.push_back(p.now());
    if (c.steps.size() < 4) p.after(1.0, step);
  };
  stage.timed.push_back({0.0, step});
  EXPECT_TRUE(frame(0.0));
  EXPECT_FALSE(frame(0.3));
  EXPECT_TRUE(frame(2.7)) << "both overdue steps run in the late frame";
  EXPECT_TRUE(frame(3.0));
  EXPECT_EQ(stage.state.steps, (std::vector<double>{0.0, 1.0, 2.0, 3.0}));
  EXPECT_TRUE(stage.timed.empty());
  EXPECT_TRUE(wakes.empty()) << "nothing pending, no wake";
}

TEST_F(Scripts, DueStepsRunEarliestFirstThenInTheOrderAdded) {
  at(1.0, 1);
  at(1.0, 2);
  at(0.5, 3);
  EXPECT_TRUE(frame(1.0));
  EXPECT_EQ(stage.state.counter, 312);
}

TEST_F(Scripts, TheToleranceIsAMicrosecondAndTheWakeComesAtTheNextStep) {
  at(1.0 + 0.5e-6, 1);
  at(1.0 + 2e-6, 2);
  EXPECT_TRUE(frame(1.0));
  EXPECT_EQ(stage.state.counter, 1);
  ASSERT_EQ(wakes.size(), 1U);
  EXPECT_NEAR(static_cast<double>(wakes[0].count()), 1000.0, 2.0) << "about one microsecond";
}

TEST_F(Scripts, ASelfSchedulingStepRunsSixtyFourTimesThenAsksForTheNextFrameAtOnce) {
  std::function<void(Card&, stage::Play<Card>&)> again = [&again](Card& c, stage::Play<Card>& p) {
    ++c.counter;
    p.after(0.0, again);
  };
  stage.timed.push_back({0.0, again});
  EXPECT_TRUE(frame(0.0));
  EXPECT_EQ(stage.state.counter, 64);
  EXPECT_EQ(wakes, (std::vector<std::chrono::nanoseconds>{std::chrono::nanoseconds(0)}));
}

TEST_F(Scripts, NegativeAndNanDelaysRunNowAndInfinityNeverComesDue) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  stage.timed.push_back({2.0, [](Card& c, stage::Play<Card>& p) {
                           c.steps.push_back(p.after(-1.0, [](Card& c1, stage::Play<Card>&) { ++c1.counter; }));
                           c.steps.push_back(p.after(std::nan(""), [](Card& c1, stage::Play<Card>&) { ++c1.counter; }));
                           c.steps.push_back(p.after(inf, [](Card& c1, stage::Play<Card>&) { c1.counter += 100; }));
                           c.steps.push_back(p.after(1e30, [](Card& c1, stage::Play<Card>&) { c1.counter += 1000; }));
                         }});
  EXPECT_TRUE(frame(2.0));
  EXPECT_EQ(stage.state.steps, (std::vector<double>{2.0, 2.0, inf, 2.0 + 1e30}));
  EXPECT_EQ(stage.state.counter, 2);
  ASSERT_EQ(wakes.size(), 1U);
  EXPECT_EQ(wakes[0], std::chrono::nanoseconds::max()) << "1e30 s saturates";
  stage.timed.erase(stage.timed.begin() + 1);
  EXPECT_FALSE(frame(1e300));
  EXPECT_TRUE(wakes.empty()) << "a step at +inf asks for no wake";
}

TEST(ScriptWakes, SecondsBecomeDurationsThatSaturate) {
  EXPECT_EQ(stage::wake_delay(1.5), std::chrono::nanoseconds(1'500'000'000));
  EXPECT_EQ(stage::wake_delay(-1), std::chrono::nanoseconds(0));
  EXPECT_EQ(stage::wake_delay(std::nan("")), std::chrono::nanoseconds(0));
  EXPECT_EQ(stage::wake_delay(1e30), std::chrono::nanoseconds::max());
}

}  // namespace
}  // namespace kivra::playground

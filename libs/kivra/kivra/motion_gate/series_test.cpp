#include <gtest/gtest.h>

#include <array>
#include <random>

#include <fmt/format.h>
#include "kivra/motion_gate/series.hpp"

namespace kivra::motion_gate::check::series {
namespace {

using Line = std::vector<std::optional<Value>>;

// A series of scalar values; NaN stands for a frame without a value.
Line of(std::initializer_list<float> xs) {
  Line out;
  for (const float x : xs) {
    if (std::isnan(x)) {
      out.emplace_back();
    } else {
      out.push_back(Value{x, 0, 0, 0, 0, 0});
    }
  }
  return out;
}

std::vector<std::string> found(const Line& line, float weight = 1.0F, Limits lim = {}) {
  std::vector<std::string> out;
  for (const Event& e : events(line, lim, [&](std::size_t) { return weight; })) {
    out.push_back(fmt::format("{} @{} {}–{} {:.2f}", e.kind, e.at, e.from, e.to, e.size));
  }
  return out;
}

constexpr float kGap = std::numeric_limits<float>::quiet_NaN();

TEST(MotionSeries, TheDetectorsEdgeCases) {
  struct Case {
    const char* what;
    Line line;
    float weight;
    std::vector<std::string> events;
  };
  Limits lim;  // rest 2 to 15 frames, window 24, snap 1, flash 0.5, still 0.04
  const std::vector<Case> cases{
      {"a single step between still stretches", of({0, 0, 0, 0, 2, 2, 2, 2}), 1.0F, {"snap @4 3–4 2.00"}},
      {"out and back two frames later", of({0, 0, 0, 1, 1, 0, 0, 0, 0}), 1.0F, {"flash @3 2–6 1.00"}},
      {"a drift away and a jump back", of({0, 0, 0, 0.3F, 0.6F, 0.9F, 1.2F, 0, 0, 0}), 1.0F, {"flash @7 2–7 1.20"}},
      {"weight 0", of({0, 0, 0, 0, 2, 2, 2, 2}), 0.0F, {}},
      {"a step equal to still moves", of({0, 0, 0, 0.5F, 0.5F, 0.5F, 0.54F, 1.04F, 1.04F, 1.04F}), 1.0F,
       {"changes-twice @6 2–7 1.04"}},
      {"two changes rest_min apart", of({0, 0, 0, 0.4F, 0.8F, 0.8F, 0.8F, 1.2F, 1.6F, 1.6F, 1.6F}), 1.0F,
       {"changes-twice @7 2–8 1.60"}},
      {"one frame fewer", of({0, 0, 0, 0.4F, 0.8F, 0.8F, 1.2F, 1.6F, 1.6F, 1.6F}), 1.0F, {}},
      {"opposite directions", of({0, 0, 0, 0.4F, 0.8F, 0.8F, 0.8F, 0.4F, 0, 0, 0}), 1.0F, {}},
      {"a second change starting at a snap", of({0, 0, 0, 0.4F, 0.8F, 0.8F, 0.8F, 2.8F, 2.8F, 2.8F, 2.8F}), 1.0F,
       {"snap @7 6–7 2.00"}},
      {"absent values break runs", of({0, 0, 0, 0.4F, 0.8F, kGap, 0.8F, 0.8F, 1.2F, 1.6F, 1.6F, 1.6F}), 1.0F, {}},
      {"one frame", of({3}), 1.0F, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(found(c.line, c.weight, lim), c.events) << c.what;
}

TEST(MotionSeries, TheWeightIsAskedAtTheJumpAndScalesIt) {
  std::vector<std::size_t> asked;
  const Line line = of({0, 0, 0, 0, 0.8F, 0.8F, 0.8F, 0.8F});
  const auto weigh = [&](std::size_t f) {
    asked.push_back(f);
    return 1.5F;
  };
  const std::vector<Event> e = events(line, Limits{}, weigh);
  ASSERT_EQ(e.size(), 1U);
  EXPECT_EQ(e[0], (Event{"snap", 4, 3, 4, 0.8F})) << "0.8 at weight 1.5 reaches the snap limit; the size stays unweighted";
  EXPECT_EQ(asked, std::vector<std::size_t>{4}) << "still frames are never weighed";
  EXPECT_FLOAT_EQ(segment_distance(Value{1, 1, 0, 0, 0, 0}, Value{}, Value{2, 0, 0, 0, 0, 0}), 1.0F);
  EXPECT_FLOAT_EQ(segment_distance(Value{3, 0, 0, 0, 0, 0}, Value{1, 0, 0, 0, 0, 0}, Value{1, 0, 0, 0, 0, 0}), 2.0F)
      << "a segment of no length measures from its start";
  EXPECT_EQ(frames_of(60, 0.25), 15U);
  EXPECT_EQ(frames_of(60, 0.4), 24U);
  EXPECT_EQ(frames_of(5, 0.1), 1U) << "halves away from zero";
}

// Told where a series steps, the detector finds what it finds reading every frame: over stretches
// of held values with gaps, drifts, returns and steps of every size, a weight that varies by
// frame and switches some frames off, and limits with and without a trigger or stillness.
TEST(MotionSeries, JudgedWhereItStepsAsFrameByFrame) {
  std::mt19937 rng(167);
  const std::array<float, 8> levels{0, 0.02F, 0.3F, 0.6F, 1.0F, 1.5F, 3.0F, -2.0F};
  Limits none_still;
  none_still.still = 0;
  Limits no_trigger;
  no_trigger.snap = 0;
  Limits short_window;
  short_window.window = 4;
  short_window.rest_max = 5;
  const std::array<Limits, 4> limits{Limits{}, none_still, no_trigger, short_window};
  for (int round = 0; round < 400; ++round) {
    Line line;
    const std::size_t n = 2 + rng() % 90;
    while (line.size() < n) {
      // A stretch of one value (or of none), sometimes drifting a little each frame.
      const std::size_t length = 1 + rng() % 8;
      const bool gap = rng() % 7 == 0;
      const bool drift = rng() % 5 == 0;
      Value v{levels[rng() % levels.size()], levels[rng() % levels.size()] * 0.5F, 0, 0, 0, 0};
      for (std::size_t i = 0; i < length && line.size() < n; ++i) {
        if (gap) {
          line.emplace_back();
          continue;
        }
        if (drift) v[0] += 0.2F;
        line.push_back(v);
      }
    }
    std::vector<std::size_t> stepped;
    for (std::size_t k = 1; k < n; ++k) {
      if (line[k] && line[k - 1] && !same(*line[k], *line[k - 1])) stepped.push_back(k);
    }
    const auto weight = [](std::size_t f) { return f % 11 == 5 ? 0.0F : 0.5F + static_cast<float>(f % 3) * 0.5F; };
    for (std::size_t l = 0; l < limits.size(); ++l) {
      ASSERT_EQ(events_at(line, stepped, limits[l], weight), events(line, limits[l], weight))
          << "round " << round << ", limits " << l;
    }
  }
}

}  // namespace
}  // namespace kivra::motion_gate::check::series

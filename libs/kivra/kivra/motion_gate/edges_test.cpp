#include <gtest/gtest.h>

#include <functional>

#include "kivra/motion_gate/recording_builder_test.hpp"

namespace kivra::motion_gate::check {
namespace {

using testing::brief;
using testing::Case;
using testing::RecordingBuilder;
using testing::RunOptions;
using testing::run;

// The row's y over frames 0, 1, … (present from the warm-up frame on).
std::function<void(RecordingBuilder&)> row_ys(std::vector<float> ys) {
  return [ys](RecordingBuilder& r) {
    auto t = r.track("list/row");
    for (std::size_t f = 0; f < ys.size(); ++f) t.snap(f, {0, ys[f], 100, 40});
  };
}

TEST(MotionEdgeChecks, Steps) {
  run({
      {"a jump between still frames", row_ys({100, 100, 110, 110}), {"jump list/row @2 y 100.0 → 110.0 (+10.0 pt) in one frame"}},
      {"the same move after a step", row_ys({100, 101, 110, 110}), {}},
      {"1.9 pt", row_ys({100, 100, 101.9F, 101.9F}), {}},
      {"2 pt", row_ys({100, 100, 102, 102}), {"jump list/row @2 y 100.0 → 102.0 (+2.0 pt) in one frame"}},
      {"a row moving with its parent",
       [](RecordingBuilder& r) {
         auto list = r.track("list");
         auto row = r.track("list/row", "list");
         const float ys[] = {0, 0, 10, 10};
         for (std::uint64_t f = 0; f < 4; ++f) {
           list.snap(f, {0, ys[f], 400, 300});
           row.snap(f, {0, 100 + ys[f], 100, 40});
         }
       },
       {"jump list @2 y 0.0 → 10.0 (+10.0 pt) in one frame"}},
      {"too faint to judge",
       [](RecordingBuilder& r) {
         auto t = r.track("list/row");
         const float ys[] = {100, 100, 110, 110};
         for (std::uint64_t f = 0; f < 4; ++f) t.snap(f, {0, ys[f], 100, 40}, 0.2F);
       },
       {}},
      {"right after the first frame",
       [](RecordingBuilder& r) {
         auto t = r.track("list/row");
         t.snap(5, {0, 100, 100, 40}).snap(6, {0, 110, 100, 40}).snap(7, {0, 110, 100, 40});
       },
       {"appear-then-jump list/row @5 mounted at opacity 1.00, 100×40 at (0,100) with no transition, then moved 10 pt",
        "appear-then-jump list/row @6 y 100.0 → 110.0 (+10.0 pt) in one frame"}},
      {"scroll content jumping with its rows",
       [](RecordingBuilder& r) {
         auto content = r.track("list/content");
         const float ys[] = {0, 0, -40, -40};
         for (std::uint64_t f = 0; f < 4; ++f) content.snap(f, {0, ys[f], 400, 1000}).visible({0, 0, 400, 300});
         for (int k = 0; k < 5; ++k) {
           auto row = r.track("list/content/#" + std::to_string(k), "list/content");
           for (std::uint64_t f = 0; f < 4; ++f) row.snap(f, {0, 60.0F + 50.0F * static_cast<float>(k) + ys[f], 400, 40});
         }
       },
       {"offset-jump list/content @2 y 0.0 → -40.0 (-40.0 pt) in one frame, carrying 5 elements"}},
      {"a clipped element whose part in view stays put",
       [](RecordingBuilder& r) {
         auto content = r.track("list/content");
         const float ys[] = {0, 0, -40, -40};
         for (std::uint64_t f = 0; f < 4; ++f) content.snap(f, {0, ys[f], 400, 1000}).visible({0, 0, 400, 300});
       },
       {}},
      {"steps +2 then +15", row_ys({0, 0, 2, 17, 17}), {"jerk list/row @3 y step +2.0 → +15.0 pt/frame (120 → 900 pt/s)"}},
      {"steps +2 then +12", row_ys({0, 0, 2, 14, 14}), {}},
  });
}

TEST(MotionEdgeChecks, Travel) {
  run({
      {"a spring that peaks at 103",
       row_ys({0, 20, 40, 60, 80, 95, 103, 101, 100, 100, 100, 100, 100}),
       {"overshoot list/row @1 y 0.0 → 100.0 passes its rest by 3.0 pt (3%) over frames 1–8"}},
      {"heading the wrong way first",
       row_ys({0, -1, -2, -1, 1, 5, 12, 22, 35, 50, 65, 80, 92, 98, 100, 100, 100, 100, 100}),
       {"reversal list/row @1 y 0.0 → 100.0 heads 2.0 pt the wrong way first over frames 1–14"}},
      {"out and back",
       row_ys({50, 52, 55, 58, 60, 58, 55, 52, 50, 50, 50, 50, 50}),
       {"reversal list/row @1 y goes 10.0 pt out from 50.0 and back over frames 1–8"}},
      {"a jiggle",
       row_ys({0, 2, 4, 6, 8, 10, 8, 6, 5, 7, 9, 10, 8, 6, 5, 7, 9, 10, 10, 10, 10, 10}),
       {"jiggle list/row @1 y reverses 4× over 10.0 pt (0.0 → 10.0) over frames 1–17"}},
      {"wobbles under 0.05 pt", row_ys({0, 10, 20, 30, 40, 50, 49.97F, 50, 49.97F, 50, 50, 50, 50, 50}), {}},
      {"three still frames do not end a motion",
       row_ys({0, 10, 20, 30, 30, 30, 20, 10, 0, 0, 0, 0, 0}),
       {"reversal list/row @1 y goes 30.0 pt out from 0.0 and back over frames 1–8"}},
      {"four still frames end it", row_ys({0, 10, 20, 30, 30, 30, 30, 20, 10, 0, 0, 0, 0, 0}), {}},
      {"an input inside the motion",
       [](RecordingBuilder& r) {
         row_ys({0, 20, 40, 60, 80, 95, 103, 101, 100, 100, 100, 100, 100})(r);
         r.input(4);
       },
       {}},
      {"moved by its scroll offset alone",
       [](RecordingBuilder& r) {
         auto t = r.track("list/row");
         const float ys[] = {0, 20, 40, 60, 80, 95, 103, 101, 100, 100, 100, 100, 100};
         for (std::uint64_t f = 0; f < 13; ++f) t.snap(f, {0, 200, 100, 40}).scroll(0, ys[f]);
       },
       {"overshoot list/row @1 y 200.0 → 300.0 passes its rest by 3.0 pt (3%) over frames 1–8"}},
  });
}

}  // namespace
}  // namespace kivra::motion_gate::check

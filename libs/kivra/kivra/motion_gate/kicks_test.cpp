#include <gtest/gtest.h>

#include "kivra/motion_gate/check.hpp"
#include "kivra/motion_gate/recording_builder_test.hpp"

namespace kivra::motion_gate::check {
namespace {

using testing::Case;
using testing::RecordingBuilder;
using testing::run;

// y from frame 1 on: rests of `rests[i]` frames, each followed by one step of `steps[i]` pt;
// frames listed in `faint` are sampled at opacity 0.2.
void kick(RecordingBuilder::TrackRef t, std::vector<std::uint64_t> rests, std::vector<float> steps,
          std::vector<std::uint64_t> faint = {}, float x = 0) {
  float y = 100;
  std::uint64_t f = 1;
  for (std::size_t i = 0; i < rests.size(); ++i) {
    for (std::uint64_t k = 0; k < rests[i]; ++k, ++f) {
      t.snap(f, {x, y, 100, 20}, std::ranges::find(faint, f) != faint.end() ? 0.2F : 1.0F);
    }
    y += steps[i];
    t.snap(f++, {x, y, 100, 20});
  }
  for (std::uint64_t k = 0; k < 4; ++k, ++f) t.snap(f, {x, y, 100, 20});
}

const std::vector<std::uint64_t> kRests{4, 4, 4, 4};
const std::vector<float> kSteps{10, 10, 10, 10};

TEST(MotionKicks, StopStart) {
  const std::vector<Case> cases{
      {"three kicks within 2 s", [](RecordingBuilder& r) { kick(r.track("row"), kRests, kSteps); },
       {"stop-start row @10 y rests and sets off again 3 times in 2 s"}},
      {"pauses of two frames keep the travel and are no kicks",
       [](RecordingBuilder& r) { kick(r.track("row"), {4, 2, 4, 2, 4, 2, 4}, {0.2F, 0.2F, 0.2F, 0.2F, 0.2F, 0.2F, 0.2F}); },
       {"stop-start row @13 y rests and sets off again 3 times in 2 s"}},
      {"pauses of three frames after too little travel",
       [](RecordingBuilder& r) { kick(r.track("row"), {4, 3, 4, 3, 4, 3, 4}, {0.2F, 0.2F, 0.2F, 0.2F, 0.2F, 0.2F, 0.2F}); },
       {}},
      {"a pause over half a second is no kick", [](RecordingBuilder& r) { kick(r.track("row"), {4, 31, 4, 4}, kSteps); }, {}},
      {"setting off the other way", [](RecordingBuilder& r) { kick(r.track("row"), kRests, {10, -10, 10, -10}); }, {}},
      {"a click between the first and third kick",
       [](RecordingBuilder& r) {
         kick(r.track("row"), kRests, kSteps);
         r.input(15);
       },
       {}},
      {"data arriving is no touch",
       [](RecordingBuilder& r) {
         kick(r.track("row"), kRests, kSteps);
         r.input(15, "event:rows");
       },
       {"stop-start row @10 y rests and sets off again 3 times in 2 s"}},
      {"a list and its rows kicking together",
       [](RecordingBuilder& r) {
         kick(r.track("app/list"), kRests, kSteps);
         kick(r.track("app/list/a", "app/list"), kRests, kSteps);
       },
       {"stop-start app/list @10 y rests and sets off again 3 times in 2 s"}},
      {"two sibling rows a second apart",
       [](RecordingBuilder& r) {
         r.track("app/list").snap(1, {0, 0, 300, 300});
         kick(r.track("app/list/b", "app/list"), {64, 4, 4, 4}, kSteps, {}, 100);
         kick(r.track("app/list/a", "app/list"), kRests, kSteps);
       },
       {"stop-start list/a @10 y rests and sets off again 3 times in 2 s"}},
      {"in x", [](RecordingBuilder& r) {
         auto t = r.track("row");
         for (std::uint64_t f = 1; f < 30; ++f) t.snap(f, {static_cast<float>((f + 4) / 5 * 10), 0, 100, 20});
       },
       {"stop-start row @11 x rests and sets off again 4 times in 2 s"}},
      {"faint frames in rests of five neither add rest nor reset it",
       [](RecordingBuilder& r) { kick(r.track("row"), {5, 5, 5, 5}, kSteps, {8, 14, 20}); },
       {"stop-start row @12 y rests and sets off again 3 times in 2 s"}},
      {"faint frames in rests of four leave too little rest",
       [](RecordingBuilder& r) { kick(r.track("row"), kRests, kSteps, {7, 12, 17}); }, {}},
  };
  run(cases, {.kind = "stop-start"});
}

TEST(MotionCommits, ScrollCommit) {
  struct Case {
    const char* what;
    std::vector<std::pair<bool, std::uint16_t>> commits;
    std::vector<std::string> found;
  };
  const auto scroll = [](std::size_t n, std::vector<std::pair<std::size_t, std::uint16_t>> ran) {
    std::vector<std::pair<bool, std::uint16_t>> out(n, {true, 0});
    for (const auto& [f, why] : ran) out[f].second = why;
    return out;
  };
  const auto join = [](std::vector<std::pair<bool, std::uint16_t>> a, std::vector<std::pair<bool, std::uint16_t>> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<std::pair<std::size_t, std::uint16_t>> six{{3, 1}, {5, 8}, {6, 1}, {9, 1}, {12, 8}, {20, 1}};
  const std::string poll_read =
      "scroll-commit frame @3 ran the view on 6 of the 24 frames of a scroll (poll, read): the debug build's `kivra:` "
      "warning names the site";
  const std::vector<Case> cases{
      {"no scrolling frame", std::vector<std::pair<bool, std::uint16_t>>(30, {false, 1}), {}},
      {"6 of 24 to the last frame", scroll(24, six), {poll_read}},
      {"6 of 25", scroll(25, six), {}},
      {"5 of 5", scroll(5, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}), {}},
      {"two scrolls a frame apart",
       join(join(scroll(24, six), {{false, 2}}), scroll(6, {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 4}})),
       {poll_read,
        "scroll-commit frame @25 ran the view on 6 of the 6 frames of a scroll (input, layout): the debug build's `kivra:` "
        "warning names the site"}},
  };
  for (const Case& c : cases) {
    Recording rec(100, 100, 60);
    rec.commits = c.commits;
    rec.frames = c.commits.size();
    std::vector<std::string> found;
    for (const Finding& f : check(rec)) found.push_back(std::string(f.kind) + " " + f.element + " @" + std::to_string(f.frame) + " " + f.detail);
    EXPECT_EQ(found, c.found) << c.what;
  }
}

}  // namespace
}  // namespace kivra::motion_gate::check

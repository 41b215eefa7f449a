#include <gtest/gtest.h>

#include <cmath>

#include "kivra/motion_gate/check.hpp"
#include "kivra/motion_gate/recording_builder_test.hpp"

namespace kivra::motion_gate::check {
namespace {

using testing::Case;
using testing::RecordingBuilder;
using testing::run;

constexpr float kNoLoop = std::numeric_limits<float>::quiet_NaN();

// A still 20 × 20 spinner with the given phases from frame `from` on (NaN: no loop that frame).
void spin(RecordingBuilder::TrackRef t, std::uint64_t from, std::initializer_list<float> phases) {
  for (const float p : phases) {
    Snap s;
    s.rect = s.visible = {10, 10, 20, 20};
    s.flags = testing::kShown;
    s.loop_phase = p;
    t.put(from++, s);
  }
}

// Steady phases a thirtieth apart over `count` frames, with `extra` added from frame `at` on.
std::vector<float> steady(std::size_t count, std::size_t at, float extra) {
  std::vector<float> out;
  for (std::size_t f = 0; f < count; ++f) {
    const float p = static_cast<float>(f) / 30.0F + (f >= at ? extra : 0.0F);
    out.push_back(p - std::floor(p));
  }
  return out;
}

void spin(RecordingBuilder::TrackRef t, const std::vector<float>& phases, std::uint64_t skip = ~0ULL) {
  for (std::uint64_t f = 0; f < phases.size(); ++f) {
    if (f == skip) continue;
    Snap s;
    s.rect = s.visible = {10, 10, 20, 20};
    s.flags = testing::kShown;
    s.loop_phase = phases[f];
    t.put(f, s);
  }
}

// Sixty or so frames of x turning back and forth by 10 pt.
void swing(RecordingBuilder::TrackRef t, std::size_t count) {
  for (std::uint64_t f = 0; f < count; ++f) t.snap(f, {f % 2 == 0 ? 0.0F : 10.0F, 0, 20, 20});
}

std::vector<std::size_t> looping_of(RecordingBuilder& rec) {
  const auto set = loops::looping(rec.get());
  std::vector<std::size_t> out(set.begin(), set.end());
  std::ranges::sort(out);
  return out;
}

TEST(MotionLoops, WhichTracksLoop) {
  struct Case {
    const char* what;
    std::function<void(RecordingBuilder&)> build;
    std::vector<std::size_t> looping;
  };
  const std::vector<Case> cases{
      {"a spinner wrapping 0.98 → 0.01 with a still box",
       [](RecordingBuilder& r) {
         spin(r.track("spinner"), 0, {0.90F, 0.94F, 0.98F, 0.01F, 0.05F});
         r.frames(20);
       },
       {0}},
      {"a fade from 0 to 1 holding 1.0", [](RecordingBuilder& r) { spin(r.track("fade"), 0, {0, 0.25F, 0.5F, 0.75F, 1, 1}); }, {}},
      {"a wrap with the end held two frames is a finished one-shot",
       [](RecordingBuilder& r) {
         spin(r.track("fade"), 0, {0.5F, 1, 1, 0.1F, 0.2F});
         r.frames(20);
       },
       {}},
      {"still advancing in the last frame, never wrapped",
       [](RecordingBuilder& r) {
         spin(r.track("spinner"), 7, {0.1F, 0.2F, 0.3F});
         r.frames(10);
       },
       {0}},
      {"advancing, but ending before the recording", [](RecordingBuilder& r) {
         spin(r.track("spinner"), 7, {0.1F, 0.2F, 0.3F});
         r.frames(11);
       },
       {}},
      {"59 snaps turning never loop by oscillation", [](RecordingBuilder& r) { swing(r.track("swing"), 59); }, {}},
      {"60 snaps turning loop", [](RecordingBuilder& r) { swing(r.track("swing"), 60); }, {0}},
      {"turns within half a second after inputs do not count",
       [](RecordingBuilder& r) {
         swing(r.track("swing"), 60);
         r.input(0).input(30);
       },
       {}},
      {"the child and grandchild of a looping track",
       [](RecordingBuilder& r) {
         spin(r.track("spinner"), 0, {0.90F, 0.94F, 0.98F, 0.01F, 0.05F});
         r.track("spinner/dot", "spinner").snap(0, {10, 10, 4, 4});
         r.track("spinner/dot/core", "spinner/dot").snap(0, {11, 11, 2, 2});
         r.track("other").snap(0, {50, 50, 4, 4});
         r.frames(20);
       },
       {0, 1, 2}},
      {"rows turning together under a list",
       [](RecordingBuilder& r) {
         for (std::uint64_t f = 0; f < 60; ++f) r.track("list").snap(f, {0, 0, 200, 200});
         swing(r.track("list/a", "list"), 60);
         for (std::uint64_t f = 0; f < 60; ++f) r.track("list/b", "list").snap(f, {0, 50, 20, 20});
       },
       {1, 2}},
  };
  for (const Case& c : cases) {
    RecordingBuilder rec;
    c.build(rec);
    EXPECT_EQ(looping_of(rec), c.looping) << c.what;
  }
}

TEST(MotionLoops, LoopJumps) {
  const std::vector<Case> cases{
      {"three single-frame steps", [](RecordingBuilder& r) { spin(r.track("spinner"), 0, {0.1F, 0.2F, 0.5F, 0.6F}); }, {}},
      {"one step of 0.1 among steps of a thirtieth",
       [](RecordingBuilder& r) { spin(r.track("spinner"), steady(21, 10, 0.1F - 1.0F / 30.0F)); },
       {"loop-jump spinner @10 phase stepped 0.100 where it steps 0.033 a frame"}},
      {"a two-frame step of 0.517",
       [](RecordingBuilder& r) { spin(r.track("spinner"), steady(21, 11, 0.517F - 2.0F / 30.0F), 10); },
       {"loop-jump spinner @11 phase stepped 0.517 over 2 frames where it steps 0.033 a frame"}},
      {"a gap over a tenth of a second makes no step",
       [](RecordingBuilder& r) {
         const std::vector<float> p = steady(30, 17, 0.4F);
         std::vector<float> cut(p.begin(), p.begin() + 10);
         spin(r.track("spinner"), cut);
         for (std::uint64_t f = 17; f < 30; ++f) spin(r.track("spinner"), f, {p[f]});
       },
       {}},
      {"the median and a whole period is no jump",
       [](RecordingBuilder& r) {
         std::vector<float> p = steady(21, 99, 0);
         for (std::size_t f = 10; f < p.size(); ++f) p[f] += 1.0F;
         spin(r.track("spinner"), p);
       },
       {}},
      {"a restart of the phase mid-run",
       [](RecordingBuilder& r) {
         std::vector<float> p = steady(40, 99, 0);
         for (std::size_t f = 20; f < p.size(); ++f) p[f] = static_cast<float>(f - 20) / 30.0F;
         spin(r.track("app/spinner/ring"), p);
       },
       {"loop-jump spinner/ring @20 phase stepped 0.367 where it steps 0.033 a frame"}},
  };
  run(cases, {.kind = "loop-jump"});
}

}  // namespace
}  // namespace kivra::motion_gate::check

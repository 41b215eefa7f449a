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

constexpr Rect kCard{10, 20, 100, 40};

Rect lower(Rect r, float dy) {
  r[1] += dy;
  return r;
}

// The card present over [from, to) at the opacities given for its last frames (1 before them).
void card(RecordingBuilder& rec, const std::string& name, std::uint64_t from, std::uint64_t to,
          std::vector<float> last = {}, Rect box = kCard) {
  auto t = rec.track(name, name.rfind('/') == std::string::npos ? std::string() : name.substr(0, name.rfind('/')));
  for (std::uint64_t f = from; f < to; ++f) {
    const std::size_t tail = to - f;
    t.snap(f, box, tail <= last.size() ? last[last.size() - tail] : 1.0F);
  }
}

TEST(MotionMountChecks, Unmounts) {
  run({
      {"a fade to 0.02", [](RecordingBuilder& r) { card(r, "card", 0, 20, {0.8F, 0.6F, 0.4F, 0.2F, 0.02F}); }, {}},
      {"a fade cut at 0.3",
       [](RecordingBuilder& r) { card(r, "card", 0, 20, {0.9F, 0.7F, 0.5F, 0.4F, 0.3F}); },
       {"cut-exit card @20 unmounted at opacity 0.30 before its fade reached 0"}},
      {"vanished at 1", [](RecordingBuilder& r) { card(r, "card", 0, 20); }, {"pop-out card @20 unmounted at opacity 1.00, 100×40 at (10,20)"}},
      {"vanished inside a fading container",
       [](RecordingBuilder& r) {
         auto app = r.track("app");
         for (std::uint64_t f = 0; f < 40; ++f) app.snap(f, {0, 0, 800, 600}, f >= 19 ? 0.9F : 1.0F);
         card(r, "app/card", 0, 20);
       },
       {"pop-out app/card @20 unmounted at opacity 1.00, 100×40 at (10,20) inside a moving container"}},
      {"back 3 frames later 2 pt lower",
       [](RecordingBuilder& r) {
         card(r, "card", 0, 20);
         card(r, "card", 23, 40, {}, lower(kCard, 2));
       },
       {"flicker card @20 vanished at opacity 1.00 and came back 3 frames later at the same place"}},
      {"back 13 frames later",
       [](RecordingBuilder& r) {
         card(r, "card", 0, 20);
         card(r, "card", 33, 40);
       },
       {"pop-out card @20 unmounted at opacity 1.00, 100×40 at (10,20)",
        "pop-in card @33 mounted at opacity 1.00, 100×40 at (10,20) with no transition"}},
      {"back 4 pt lower",
       [](RecordingBuilder& r) {
         card(r, "card", 0, 20);
         card(r, "card", 23, 40, {}, lower(kCard, 4));
       },
       {"pop-out card @20 unmounted at opacity 1.00, 100×40 at (10,20)",
        "pop-in card @23 mounted at opacity 1.00, 100×40 at (10,24) with no transition"}},
      {"3 × 5 pt", [](RecordingBuilder& r) { card(r, "dot", 0, 20, {}, {10, 10, 3, 5}); }, {}},
      {"a list vanishing with its rows",
       [](RecordingBuilder& r) {
         card(r, "list", 0, 20, {}, {0, 0, 400, 300});
         card(r, "list/a", 0, 20);
         card(r, "list/b", 0, 20, {}, lower(kCard, 50));
       },
       {"pop-out list @20 unmounted at opacity 1.00, 400×300 at (0,0)"}},
  }, RunOptions{.frames = 40});
}

TEST(MotionMountChecks, Mounts) {
  run({
      {"fading in from 0.6",
       [](RecordingBuilder& r) {
         auto t = r.track("card");
         t.snap(10, kCard, 0.6F).snap(11, kCard, 0.8F);
         for (std::uint64_t f = 12; f < 40; ++f) t.snap(f, kCard);
       },
       {}},
      {"a scale change of 0.001",
       [](RecordingBuilder& r) {
         auto t = r.track("card");
         t.snap(10, kCard).scale(0.999F);
         for (std::uint64_t f = 11; f < 40; ++f) t.snap(f, kCard);
       },
       {"pop-in card @10 mounted at opacity 1.00, 100×40 at (10,20) with no transition"}},
      {"growing from height 0",
       [](RecordingBuilder& r) {
         auto t = r.track("card");
         t.snap(10, {10, 20, 100, 0}).snap(11, {10, 20, 100, 0});
         for (std::uint64_t f = 12; f < 40; ++f) t.snap(f, {10, 20, 100, 1});
       },
       {}},
      {"moving 2 pt on the next frame",
       [](RecordingBuilder& r) {
         auto t = r.track("card");
         t.snap(10, kCard);
         for (std::uint64_t f = 11; f < 40; ++f) t.snap(f, lower(kCard, 2));
       },
       {"appear-then-jump card @10 mounted at opacity 1.00, 100×40 at (10,20) with no transition, then moved 2 pt",
        "appear-then-jump card @11 y 20.0 → 22.0 (+2.0 pt) in one frame"}},
      {"moving 1.9 pt",
       [](RecordingBuilder& r) {
         auto t = r.track("card");
         t.snap(10, kCard);
         for (std::uint64_t f = 11; f < 40; ++f) t.snap(f, lower(kCard, 1.9F));
       },
       {"pop-in card @10 mounted at opacity 1.00, 100×40 at (10,20) with no transition"}},
      {"a row that replaces one with its text",
       [](RecordingBuilder& r) {
         card(r, "list/#1/row", 0, 20);
         r.track("list/#1/row").text(0, "Hello there");
         card(r, "list/#2/row", 20, 40, {}, lower(kCard, 60));
         r.track("list/#2/row").text(20, "Hello there");
       },
       {"pop-in list/#2/row @20 mounted at opacity 1.00, 100×40 at (10,80) with no transition; replaces list/#1/row which "
        "vanished from (10,20) this frame (identity lost)",
        "pop-out list/#1/row @20 unmounted at opacity 1.00, 100×40 at (10,20)"}},
      {"under a fading parent",
       [](RecordingBuilder& r) {
         auto app = r.track("app");
         for (std::uint64_t f = 0; f < 40; ++f) app.snap(f, {0, 0, 800, 600}, f >= 11 ? 0.99F : 1.0F);
         card(r, "app/card", 10, 40);
       },
       {}},
  }, RunOptions{.frames = 40});
}

}  // namespace
}  // namespace kivra::motion_gate::check

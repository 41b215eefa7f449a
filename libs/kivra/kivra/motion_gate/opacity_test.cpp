#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "kivra/motion_gate/recording_builder_test.hpp"

namespace kivra::motion_gate::check {
namespace {

using testing::brief;
using testing::Case;
using testing::RecordingBuilder;
using testing::RunOptions;
using testing::run;

// The row over frames 0 to 39 at opacity 1, but for the frames given (a negative opacity leaves
// the frame out).
std::function<void(RecordingBuilder&)> row(std::map<std::uint64_t, float> opacities, std::vector<std::uint64_t> inputs = {}) {
  return [opacities, inputs](RecordingBuilder& r) {
    auto t = r.track("list/row");
    float o = 1.0F;
    for (std::uint64_t f = 0; f < 40; ++f) {
      if (const auto at = opacities.find(f); at != opacities.end()) o = at->second;
      if (o >= 0.0F) t.snap(f, {0, 100, 200, 40}, o);
      if (o < 0.0F) o = 1.0F;
    }
    for (const std::uint64_t f : inputs) r.input(f);
  };
}

TEST(MotionOpacityChecks, Dips) {
  run({
      {"a dip to 0.6 and back", row({{11, 0.6F}, {12, 1.0F}}), {"flicker list/row @11 opacity 1.00 → 0.60 → 1.00 over frames 10–12"}},
      {"a dip to 0.75", row({{11, 0.75F}, {12, 1.0F}}), {}},
      {"back only to 0.85", row({{11, 0.6F}, {12, 0.85F}}), {}},
      {"a dip longer than 18 frames", row({{11, 0.6F}, {29, 1.0F}}), {}},
      {"a dip broken by a missing frame",
       row({{11, 0.6F}, {12, -1.0F}}),
       {"flicker list/row @12 vanished at opacity 0.60 and came back 1 frames later at the same place"}},
      {"two inputs in the dip", row({{11, 0.6F}, {13, 1.0F}}, {11, 12}), {}},
      {"one input in the dip", row({{11, 0.6F}, {13, 1.0F}}, {12}), {"flicker list/row @11 opacity 1.00 → 0.60 → 1.00 over frames 10–13"}},
      {"a step from 1.0 to 0.2", row({{10, 0.2F}}), {"fade-snap list/row @10 opacity 1.00 → 0.20 in one frame"}},
      {"a step from 1.0 to 0.6", row({{10, 0.6F}}), {}},
      {"steps inside a flicker", row({{11, 0.2F}, {12, 1.0F}}), {"flicker list/row @11 opacity 1.00 → 0.20 → 1.00 over frames 10–12"}},
  }, RunOptions{.warmup = 9});
}

// A label over frames 0 to 19 whose text changes at frame 10.
std::function<void(RecordingBuilder&)> label(std::string before, std::string after, float opacity = 1.0F) {
  return [before, after, opacity](RecordingBuilder& r) {
    auto t = r.track("panel/label");
    for (std::uint64_t f = 0; f < 20; ++f) t.snap(f, {0, 0, 200, 20}, opacity);
    t.text(0, before).text(10, after);
  };
}

TEST(MotionOpacityChecks, TextSwaps) {
  run({
      {"a text that grows", label("Loading…", "Loading…done"), {}},
      {"only digits change", label("3 new", "4 new"), {}},
      {"new words", label("Save", "Done"), {"text-swap panel/label @10 \"Save\" → \"Done\" in one frame"}},
      {"too faint", label("Save", "Done", 0.4F), {}},
      {"a track with children",
       [](RecordingBuilder& r) {
         label("Save", "Done")(r);
         auto child = r.track("panel/label/icon", "panel/label");
         for (std::uint64_t f = 0; f < 20; ++f) child.snap(f, {0, 0, 10, 10});
       },
       {}},
      {"two samples",
       [](RecordingBuilder& r) { r.track("panel/label").snap(9, {0, 0, 200, 20}, 0.0F).snap(10, {0, 0, 200, 20}, 0.0F).text(9, "Save").text(10, "Done"); },
       {}},
  }, RunOptions{.warmup = 9});
  RecordingBuilder digits;
  label("3 new", "4 new")(digits);
  digits.get().digits_matter = true;
  digits.get().warmup = 9;
  EXPECT_EQ(brief(digits.get()), (std::vector<std::string>{"text-swap panel/label @10 \"3 new\" → \"4 new\" in one frame"}));
}

}  // namespace
}  // namespace kivra::motion_gate::check

#include <gtest/gtest.h>

#include <functional>

#include "kivra/motion_gate/recording_builder_test.hpp"

namespace kivra::motion_gate::check {
namespace {

using testing::Case;
using testing::RecordingBuilder;
using testing::RunOptions;
using testing::run;

// A row from `first` to frame 29; from frame 14 on at x + dx and opacity `late`.
std::function<void(RecordingBuilder&)> loaded(std::uint64_t first, float dx, float late, std::string name = "list/row") {
  return [=](RecordingBuilder& r) {
    r.load(10);
    auto t = r.track(name, name.substr(0, name.rfind('/')));
    for (std::uint64_t f = first; f < 30; ++f) t.snap(f, {f >= 14 ? dx : 0.0F, 100, 200, 40}, f >= 14 ? late : 1.0F);
  };
}

TEST(MotionSettleChecks, LoadMotion) {
  run({
                         {"first seen 3 frames after the load", loaded(13, 1.5F, 1.0F), {}},
                         {"sliding 1.5 pt", loaded(10, 1.5F, 1.0F), {"load-motion list/row @14 loaded at frame 10, then moved 1.5 pt by frame 14"}},
                         {"fading to 0.8", loaded(10, 0, 0.8F), {"load-motion list/row @14 loaded at frame 10, then faded 1.00 → 0.80 by frame 14"}},
                         {"a fade of less than 0.1", loaded(10, 0, 0.92F), {}},
                         {"a list and its row",
                          [](RecordingBuilder& r) {
                            loaded(10, 1.5F, 1.0F, "list")(r);
                            loaded(10, 1.5F, 1.0F, "list/row")(r);
                            r.get().loads = {10};
                          },
                          {"load-motion list @14 loaded at frame 10, then moved 1.5 pt by frame 14"}},
                     }, RunOptions{.kind = "load-motion"});
}

// A row whose x alternates between 0 and `step` over 120 frames.
std::function<void(RecordingBuilder&)> drifting(float step, std::vector<std::uint64_t> inputs = {}) {
  return [=](RecordingBuilder& r) {
    auto t = r.track("list/row");
    for (std::uint64_t f = 0; f < 120; ++f) t.snap(f, {f % 2 == 0 ? 0.0F : step, 100, 200, 40});
    for (const std::uint64_t f : inputs) r.input(f);
  };
}

TEST(MotionSettleChecks, NeverSettlesAndWakes) {
  run({
                           {"0.2 pt a frame to the end", drifting(0.2F), {"never-settles list/row @90 still moving 0.20 pt/frame in the last 0.5 s"}},
                           {"0.05 pt a frame", drifting(0.05F), {}},
                           {"the last input at frame 80 of 120", drifting(0.2F, {80}), {}},
                       }, RunOptions{.kind = "never-settles"});
  run({
                             {"no end frame", [](RecordingBuilder& r) { r.frames(120).get().changed.assign(120, true); }, {}},
                             {"a frame asked for a second after the end",
                              [](RecordingBuilder& r) {
                                r.frames(120).get().changed.assign(120, false);
                                r.get().changed[110] = true;
                                r.get().ended = 50;
                              },
                              {"wakes-after-end frame @110 asked for a frame 1.00 s after the motion ended"}},
                         }, RunOptions{.kind = "wakes-after-end"});
}

// chat/#4/msg starts leaving at frame 30 as a copy with its text mounts, fading in.
std::function<void(RecordingBuilder&)> remount(std::string leaving, std::string text, std::string copy, std::uint64_t at) {
  return [=](RecordingBuilder& r) {
    auto old_row = r.track(leaving);
    for (std::uint64_t f = 0; f < 40; ++f) {
      const float o = f < 30 ? 1.0F : 1.0F - 0.1F * static_cast<float>(f - 29);
      old_row.snap(f, {0, 100, 300, 40}, o, f >= 30 ? testing::kShown | kExiting : testing::kShown);
    }
    old_row.text(0, text);
    auto new_row = r.track(copy);
    for (std::uint64_t f = at; f < 45; ++f) new_row.snap(f, {0, 140, 300, 40}, std::min(0.1F * static_cast<float>(f - at + 1), 1.0F));
    new_row.text(at, text);
    r.frames(45);
  };
}

TEST(MotionIdentityChecks, Remount) {
  run({
                     {"the copy mounts the next frame",
                      remount("chat/#4/msg", "Meeting notes for today", "chat/#9/msg", 31),
                      {"remount chat/#4/msg @30 \"Meeting notes for today\" leaves as a copy mounts at chat/#9/msg"}},
                     {"a short text", remount("chat/#4/msg", "Notes 7", "chat/#9/msg", 31), {}},
                     {"3 frames later", remount("chat/#4/msg", "Meeting notes for today", "chat/#9/msg", 33), {}},
                     {"two pieces differ", remount("chat/#4/msg", "Meeting notes for today", "chats/#9/msg", 31), {}},
                     {"a leaving copy's name",
                      remount("chat/#4/msg (leaving)", "Meeting notes for today", "chat/#9/msg", 31),
                      {"remount chat/#4/msg (leaving) @30 \"Meeting notes for today\" leaves as a copy mounts at chat/#9/msg"}},
                 }, RunOptions{.kind = "remount"});
}

// A chat list's content pinned to the viewport's end, growing by `grow` pt at frame 20.
std::function<void(RecordingBuilder&)> pinned(float grow, std::vector<std::pair<std::uint64_t, std::string>> inputs = {}) {
  return [=](RecordingBuilder& r) {
    auto viewport = r.track("chat/list");
    auto content = r.track("chat/list/content", "chat/list");
    for (std::uint64_t f = 0; f < 30; ++f) {
      viewport.snap(f, {0, 0, 300, 200});
      const float h = f >= 20 ? 500 + grow : 500;
      content.snap(f, {0, -300, 300, h}).visible({0, 0, 300, 200});
    }
    for (const auto& [f, source] : inputs) r.input(f, source);
  };
}

TEST(MotionIdentityChecks, PinningTwiceAndClips) {
  run({
                      {"growing 40 pt", pinned(40), {"unpinned list/content @20 its end, pinned at frame 19, is 40.0 pt below the viewport"}},
                      {"after a scroll", pinned(40, {{20, "script"}}), {}},
                      {"after a data event",
                       pinned(40, {{20, "event"}}),
                       {"unpinned list/content @20 its end, pinned at frame 19, is 40.0 pt below the viewport"}},
                      {"growing 1.5 pt", pinned(1.5F), {}},
                  }, RunOptions{.kind = "unpinned"});
  run({
                   {"a second element under its key",
                    [](RecordingBuilder& r) {
                      r.track("list/row#dup").snap(3, {0, 0, 10, 10}, 0.1F).snap(4, {0, 0, 10, 10}).snap(5, {0, 0, 10, 10});
                    },
                    {"twice list/row#dup @4 a second element under its key"}},
               }, RunOptions{.kind = "twice"});
  // Slides `travel` pt in view, rests, then its clip hides it at frame 12; its title goes with it.
  const auto lands = [](float travel) {
    return [travel](RecordingBuilder& r) {
      auto card = r.track("panel/card");
      auto title = r.track("panel/card/title", "panel/card");
      for (std::uint64_t f = 0; f < 16; ++f) {
        const float x = travel * std::min(static_cast<float>(f), 6.0F) / 6.0F;
        card.snap(f, {x, 100, 100, 40});
        title.snap(f, {x, 100, 100, 20});
        if (f >= 12) {
          card.visible({0, 0, 0, 0});
          title.visible({0, 0, 0, 0});
        }
      }
    };
  };
  run({
                          {"60 pt in view", lands(60), {"lands-unseen panel/card @12 travelled in view, then its clip hid it where it rests"}},
                          {"30 pt", lands(30), {}},
                      }, RunOptions{.kind = "lands-unseen"});
}

}  // namespace
}  // namespace kivra::motion_gate::check

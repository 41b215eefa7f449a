// The capture capsule's flow step and its short reasons, as one table each.

#include "kivra_ui/onboarding/capsule_flow.hpp"

#include "kivra_ui/capture_capsule/model.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavrin::kivra_ui::onboarding::capsule_flow {
namespace {

TEST(CapsuleFlow, TheStepMovesMarksAndLeavesAloneAsItsEventSays) {
  struct Case {
    const char* name;
    Phase from;
    std::uint8_t hold;
    CapsuleEvent event;
    std::uint8_t to;
    std::vector<Effect> effects;
    std::vector<std::uint8_t> marks;
    std::uint8_t hold_after;
    std::uint8_t last_source;
    bool untouched;  // the phase is word for word the one before
  };
  const Phase p1{1, 7, 0, 0, 0, std::nullopt};
  const Phase p2{2, 1, bits(4.0), 11, 12, std::nullopt};
  const Phase p3{3, 0, 0, bits(1.0), 0, std::nullopt};
  const Case cases[] = {
      {"E8 in P1 stops with effect 9 and mark 2", p1, 0, {8}, 0, {{9, 0}}, {2}, 0, 0xFF, false},
      {"E9 in P1 ends without a mark", p1, 0, {9}, 0, {}, {}, 0, 0xFF, false},
      {"E0 in P3 records its source only", p3, 0, {0, 5}, 3, {}, {}, 0, 5, true},
      {"E0 in P1 starts P6", p1, 0, {0, 5}, 6, {}, {}, 0, 0xFF, false},
      {"E4 outside P2 restores", p1, 0, {4}, 1, {}, {}, 0, 0xFF, true},
      {"E7 outside P1 restores", p2, 0, {7}, 2, {}, {}, 0, 0xFF, true},
      {"E7 in P1 hands on its byte", p1, 0, {7}, 1, {{4, 7}}, {}, 0, 0xFF, false},
      {"E2 0 in P2 keeps hold", p2, 1, {2, 0}, 2, {}, {}, 1, 0xFF, false},
      {"E2 0 elsewhere clears hold and enters P2", p3, 1, {2, 0}, 2, {}, {0}, 0, 0xFF, false},
      {"E2 3 from P2 records", p2, 0, {2, 3}, 3, {}, {1}, 0, 0xFF, false},
      {"E2 7 fails without a reason", p2, 0, {2, 7}, 5, {}, {3}, 0, 0xFF, false},
  };
  for (const auto& c : cases) {
    CapsuleFlow flow;
    flow.phase = c.from;
    flow.hold = c.hold;
    const auto effects = step(flow, c.event, 10.0, 0.5);
    EXPECT_EQ(flow.phase.tag, c.to) << c.name;
    EXPECT_EQ(effects, c.effects) << c.name;
    EXPECT_EQ(flow.marks, c.marks) << c.name;
    EXPECT_EQ(flow.hold, c.hold_after) << c.name;
    EXPECT_EQ(flow.last_source, c.last_source) << c.name;
    if (c.untouched) {
      EXPECT_EQ(flow.phase, c.from) << c.name;
    }
  }
  // A failure's text becomes the reason when it fits, in place of w1 and w2.
  CapsuleFlow flow;
  step(flow, {3, 0, 1, "upload failed: disk full"}, 10.0, 0.5);
  EXPECT_EQ(flow.phase.tag, 5);
  EXPECT_EQ(flow.phase.reason, "disk full");
  EXPECT_EQ(flow.phase.w4, 1U);
  EXPECT_EQ(flow.marks, std::vector<std::uint8_t>{3});
}

TEST(CapsuleFlow, AReasonIsTheShortTailOfTheFirstLine) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {"the words after the last colon", "Could not finish: disk full\r\nat line 3", "disk full"},
      {"a line without a colon", "  Screen locked  ", "Screen locked"},
      {"an operating-system error", "write failed: Permission denied (os error 13)", std::nullopt},
      {"a path", "missing: /tmp/capture.mov", std::nullopt},
      {"an address", "upload: https://example.com failed", std::nullopt},
      {"nothing after the colon keeps the colon", "failed: ", "failed:"},
      {"an error word", "Upload error: ", std::nullopt},
      {"48 characters", "x: " + std::string(48, 'a'), std::string(48, 'a')},
      {"49 characters", "x: " + std::string(49, 'a'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(capture_capsule::flow::words::failure_reason(c.text), c.reason) << c.name;
}

}  // namespace
}  // namespace tavrin::kivra_ui::onboarding::capsule_flow

#include "system_setup/setup_state.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"

namespace tavrin::desktop::onboarding {
namespace {

TEST(SetupState, WordFromTheProbes) {
  struct Row {
    const char* name;
    std::uint8_t low;
    SetupProbes probes;
    std::uint32_t word;
  };
  auto answer = [](std::uint8_t value) { return [value] { return value; }; };
  const Row rows[] = {
      {"all granted", 0x01, {answer(0), answer(0)}, 0x0000'0001},
      {"microphone not yet known", 0x00, {answer(1), answer(0)}, 0x0000'0100},
      {"microphone refused, no event posting", 0xFF, {answer(2), answer(2)}, 0x0002'02FF},
      {"out-of-range answers stay in their bits", 0x00, {answer(9), answer(1)}, 0x0002'0200},
      {"no probes: nothing known, nothing granted", 0x00, {}, 0x0002'0100},
  };
  for (const Row& row : rows) EXPECT_EQ(setup_state_with(row.low, row.probes), row.word) << row.name;
  EXPECT_NE(setup_state_with(0, {answer(0), answer(2)}) & kNoEventPostingBit, 0U);
}

TEST(SetupState, ReadyNeedsTheAccountTheLanguageAndBothPermissions) {
  EXPECT_EQ(ready_byte("de", true), 1);
  EXPECT_EQ(ready_byte("tlh", true), 0);
  EXPECT_EQ(ready_byte("de", false), 0);
  auto answer = [](std::uint8_t value) { return [value] { return value; }; };
  EXPECT_TRUE(setup_ready(setup_state_with(1, {answer(0), answer(0)})));
  EXPECT_FALSE(setup_ready(setup_state_with(1, {answer(1), answer(0)})));
  EXPECT_FALSE(setup_ready(setup_state_with(1, {answer(0), answer(2)})));
  EXPECT_FALSE(setup_ready(setup_state_with(0, {answer(0), answer(0)})));
  // Bits outside the three bytes do not count.
  EXPECT_TRUE(setup_ready(0x0100'0001));
}

// The request finishes at once with the probe's answer, not with a granted that nothing checked.
TEST(SetupState, TheMicrophoneRequestIsGrantedAtOnce) {
  base::log::Capture log;
  request_microphone();
  const auto finished = log.find("microphone permission request finished");
  ASSERT_EQ(finished.size(), 1u);
  const bool usable = ((setup_state_with(0) >> 8) & 3U) == 0;
  EXPECT_EQ(finished[0].field("granted"), usable ? "true" : "false");
}

}  // namespace
}  // namespace tavrin::desktop::onboarding

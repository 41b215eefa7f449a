// The listener's reset of its shortcut detectors: which states it reports as settled. The capture
// host's tick is tested with the capture shortcuts.

#include "recognition/upkeep.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>


namespace tavrin::recognition {
namespace {

namespace hk = suppression::hotkey;
using S = hk::DetectorState;

class StillKeys final : public hk::PhysicalKeys {
 public:
  std::uint64_t flags_now() override { return 0; }
  std::uint64_t hid_flags() override { return 0; }
  bool is_physically_down(std::uint16_t) override { return false; }
  base::Result<void> post(std::span<const keyboard::KeyEvent>) override { return {}; }
  bool tap_or_hold() override { return false; }
  std::uint64_t now() override { return 5'000'000'000; }
  hk::ShortcutSnapshot snapshot() override { return {}; }
};

hk::ShortcutDetector detector(S state) {
  hk::ChordMatcher chord;
  chord.kind = 1;
  chord.key = 49;
  auto d = hk::new_detector(chord, 1'000'000'000, true, std::make_shared<StillKeys>());
  d.state = state;
  return d;
}

TEST(ShortcutDetectorReset, OnlyHeldLatchedOrBlockedDetectorsCountAsSettled) {
  struct Case {
    const char* name;
    S first;
    std::optional<S> second;
    bool settled;
  };
  const Case cases[] = {
      {"held", S::Held, std::nullopt, true},
      {"held after a quick repress", S::HeldAfterQuickRepress, std::nullopt, true},
      {"latched", S::Latched, std::nullopt, true},
      {"blocked until neutral", S::BlockedUntilNeutral, std::nullopt, true},
      {"idle", S::Idle, std::nullopt, false},
      {"a first tap down", S::FirstTapDown, std::nullopt, false},
      {"a first tap up", S::FirstTapUp, std::nullopt, false},
      {"a second tap down", S::SecondTapDown, std::nullopt, false},
      {"requested", S::Requested, std::nullopt, false},
      {"both settled", S::Held, S::Latched, true},
      {"the second under way", S::Held, S::FirstTapUp, false},
      {"the first under way", S::FirstTapDown, S::Held, false},
  };
  for (const auto& c : cases) {
    auto first = detector(c.first);
    std::optional<hk::ShortcutDetector> second;
    if (c.second) second = detector(*c.second);
    EXPECT_EQ(reset_shortcut_detectors(first, second ? &*second : nullptr), c.settled) << c.name;
    EXPECT_EQ(first.state, S::Idle) << c.name;
    if (second) {
      EXPECT_EQ(second->state, S::Idle) << "both are reset whatever the first was: " << c.name;
    }
  }
}

}  // namespace
}  // namespace tavrin::recognition

#include "kivra_ui/overlays/instances.hpp"

#include <gtest/gtest.h>

#include <tuple>
#include <variant>

#include "capture_host/capture_host.hpp"

namespace tavrin::kivra_ui::overlays {
namespace {

namespace pl = kivra::overlay::placement;
using namespace std::chrono_literals;

// Screen: 0 primary, 1 pointer. Mode: 0 the edge layout, 1 anchored, 2 fill.
struct Expected {
  const char* name;
  float width, height;
  int screen, mode;
  std::uint8_t align;
  bool bottom;
  float vertical, horizontal;
  bool excluded, takes_keys, prewarm, interactive;
  std::uint8_t level_offset, input;
  std::optional<std::chrono::seconds> park;
  bool third, on_window;
};

TEST(AppOverlays, EveryOverlayIsBuiltWithItsRowOfTheTable) {
  // The capture setting off: the overlays that follow it stay out of captures.
  const std::pair<OverlaySettings, Expected> rows[] = {
      {dictation_hud_overlay(), {"tavrin-hud", 320, 128, 0, 0, 1, false, 0, 0, false, false, true, false, 0, 0, 300s, false, false}},
      {live_text_overlay(), {"Tavrin live text", 560, 44, 0, 0, 1, false, 0, 0, false, false, true, false, 0, 0, 0s, false, false}},
      {ink_overlay(false), {"Tavrin ink", 1440, 900, 0, 2, 1, false, 0, 0, true, true, true, false, 1, 1, 0s, false, true}},
      {capture_capsule_overlay(false), {"Tavrin capture", 640, 424, 1, 1, 1, false, 14, 0, true, false, true, false, 2, 2, 0s, true, true}},
      {screenshot_thumbnail_overlay(), {"Tavrin screenshot", 272, 200, 1, 0, 2, true, 0, 0, true, false, false, true, 0, 2, std::nullopt, true, false}},
      {screenshot_editor_overlay(), {"Tavrin screenshot editor", 1440, 900, 1, 2, 1, false, 0, 0, true, true, false, false, 0, 2, 0s, true, false}},
      {capture_picker_overlay(false), {"Tavrin capture picker", 1440, 900, 0, 2, 1, false, 0, 0, true, false, true, false, 1, 3, 0s, false, true}},
      {screenshot_picker_overlay(true), {"Tavrin screenshot picker", 1440, 900, 0, 2, 1, false, 0, 0, true, false, true, false, 1, 3, 0s, false, false}},
      {meeting_capsule_overlay(), {"Tavrin meeting", 420, 64, 0, 0, 2, false, 40, 12, false, false, false, false, 0, 2, std::nullopt, false, false}},
      {meeting_recording_overlay(), {"Tavrin meeting recording", 640, 48, 0, 0, 2, false, 40, 12, false, false, false, false, 0, 2, std::nullopt, false, false}},
  };
  for (const auto& [s, e] : rows) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(s.name, e.name);
    EXPECT_EQ(std::pair(s.width, s.height), std::pair(e.width, e.height));
    EXPECT_EQ(std::holds_alternative<pl::Pointer>(s.placement.screen), e.screen == 1);
    EXPECT_EQ(std::holds_alternative<pl::Primary>(s.placement.screen), e.screen == 0);
    const int mode = !s.placement.mode ? 0 : std::holds_alternative<pl::Anchored>(*s.placement.mode) ? 1
                     : std::holds_alternative<pl::Fill>(*s.placement.mode)                          ? 2
                                                                                                    : 3;
    EXPECT_EQ(mode, e.mode);
    if (mode == 1) {
      const auto& a = std::get<pl::Anchored>(*s.placement.mode);
      EXPECT_EQ(std::tuple(a.align, a.bottom, a.vertical, a.horizontal), std::tuple(e.align, e.bottom, e.vertical, e.horizontal));
    } else if (mode == 0) {
      EXPECT_EQ(std::tuple(s.align, s.bottom, s.vertical_inset, s.horizontal_inset),
                std::tuple(e.align, e.bottom, e.vertical, e.horizontal));
    }
    EXPECT_EQ(s.capture_excluded, e.excluded);
    EXPECT_EQ(s.takes_keys, e.takes_keys);
    EXPECT_EQ(s.prewarm, e.prewarm);
    EXPECT_EQ(s.interactive, e.interactive);
    EXPECT_EQ(s.level_offset, e.level_offset);
    EXPECT_EQ(s.input, e.input);
    EXPECT_FALSE(s.level);
    EXPECT_FALSE(s.follow_pointer);
    EXPECT_FALSE(s.reserved);
    EXPECT_EQ(s.park_delay, e.park ? std::optional<kivra::overlay::Duration>(*e.park) : std::nullopt);
    EXPECT_EQ(std::tuple(s.env_first, s.env_second, s.env_third), std::tuple(true, false, e.third));
    EXPECT_EQ(static_cast<bool>(s.on_window), e.on_window);
  }
  EXPECT_FALSE(screenshot_picker_overlay(false).prewarm) << "warm only with Labs › Screenshots on";
}

TEST(AppOverlays, TheCaptureOverlaysFollowTheSettingAndRegisterTheirWindowsInTheirSlots) {
  for (bool shown : {false, true}) {
    EXPECT_EQ(ink_overlay(shown).capture_excluded, !shown);
    EXPECT_EQ(capture_capsule_overlay(shown).capture_excluded, !shown);
    EXPECT_EQ(capture_picker_overlay(shown).capture_excluded, !shown);
  }
  const auto before = capture_host::own_window_slots();
  capture_capsule_overlay(false).on_window(kivra::overlay::WindowStatus{0, 7001});
  EXPECT_EQ(capture_host::own_window_slots(), before) << "without a window nothing is registered";
  capture_capsule_overlay(false).on_window(kivra::overlay::WindowStatus{1, 7001});
  ink_overlay(false).on_window(kivra::overlay::WindowStatus{1, 7002});
  capture_picker_overlay(false).on_window(kivra::overlay::WindowStatus{1, 7003});
  EXPECT_EQ(capture_host::own_window_slots(),
            (std::array<std::optional<std::uint32_t>, 3>{7001u, 7002u, 7003u}));
  auto number = std::make_shared<std::atomic<std::uint32_t>>(0);
  screenshot_picker_overlay(true, number).on_window(kivra::overlay::WindowStatus{1, 7004});
  EXPECT_EQ(number->load(), 7004u) << "the screenshot picker's number goes into its own cell";
  EXPECT_EQ(capture_host::own_window_slots()[2], 7003u);
}

}  // namespace
}  // namespace tavrin::kivra_ui::overlays

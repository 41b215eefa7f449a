#include "desktop_shell/window/shortcut_monitor.hpp"

#include <gtest/gtest.h>

#include "app_settings/labs_settings.hpp"
#include "kivra/window/event_loop.hpp"
#include "labs/labs.hpp"
#include "desktop_shell/window/window_host.hpp"
#include "suppression/tap.hpp"
#include "support/ui_language.hpp"

namespace tavrin::desktop_shell::inline window {
namespace {

namespace hk = app_settings::hotkeys;
using Event = kivra_ui::host::CaptureEvent;
using Side = hk::ModifierSide;

constexpr std::uint16_t kA = 0x04, kF5 = 0x3E, kEscape = 0x29;
constexpr std::uint16_t kControlL = 0xE0, kShiftL = 0xE1, kShiftR = 0xE5, kSuperR = 0xE7;

MonitorInput down(std::uint16_t usage, std::string text = {}, bool repeat = false) {
  return {MonitorInput::Kind::key, usage, true, repeat, std::move(text), 0};
}
MonitorInput up(std::uint16_t usage) { return {MonitorInput::Kind::key, usage, false, false, {}, 0}; }

std::vector<Event> run(ShortcutMonitor& monitor, const std::vector<MonitorInput>& inputs) {
  for (const auto& input : inputs) EXPECT_TRUE(monitor.take(input));
  std::vector<Event> out;
  for (auto e = monitor.next(); e.kind != Event::Kind::nothing; e = monitor.next()) out.push_back(e);
  return out;
}

Event held(hk::HotkeyModifiers m) { return {Event::Kind::held, hk::Hotkey{m, std::nullopt}, {}}; }
Event modifiers_only(hk::HotkeyModifiers m) { return {Event::Kind::recorded, hk::Hotkey{m, std::nullopt}, {}}; }
Event chord(hk::HotkeyModifiers m, std::int16_t code, std::string label) {
  return {Event::Kind::recorded, hk::Hotkey{m, hk::HotkeyKey{code, std::move(label)}}, {}};
}
Event message(std::string text) { return {Event::Kind::message, {}, std::move(text)}; }

hk::HotkeyModifiers with(std::optional<Side> control, std::optional<Side> shift = {}, std::optional<Side> command = {}) {
  hk::HotkeyModifiers m;
  m.control = control;
  m.shift = shift;
  m.command = command;
  return m;
}

TEST(ShortcutMonitor, KeysAndModifiersAsTheRecorderNamesThem) {
  support::UiLanguageGuard language;
  struct Case {
    const char* name;
    bool sided;
    std::vector<MonitorInput> inputs;
    std::vector<Event> events;
  };
  const Case cases[] = {
      {"a alone", false, {down(kA, "a"), up(kA)}, {message("Add a modifier")}},
      {"ctrl+a", false, {down(kControlL), down(kA, "a"), up(kA), up(kControlL)},
       {held(with(Side::left)), chord(with(Side::either), 0, "A")}},
      {"F5 alone", false, {down(kF5), up(kF5)}, {chord({}, 0x60, "F5")}},
      {"ctrl+a held", false,
       {down(kControlL), down(kA, "a"), down(kA, "a", true), down(kA, "a", true), up(kA), up(kControlL)},
       {held(with(Side::left)), chord(with(Side::either), 0, "A")}},
      {"right Super alone", false, {down(kSuperR), up(kSuperR)},
       {held(with({}, {}, Side::right)), modifiers_only(with({}, {}, Side::right))}},
      {"Control_L and Shift_R", false, {down(kControlL), down(kShiftR), up(kShiftR), up(kControlL)},
       {held(with(Side::left)), held(with(Side::either, Side::either)), held(with(Side::either, Side::either)),
        modifiers_only(with(Side::either, Side::either))}},
      {"Control_L and Shift_R, sided", true, {down(kControlL), down(kShiftR), up(kShiftR), up(kControlL)},
       {held(with(Side::left)), held(with(Side::left, Side::right)), held(with(Side::left, Side::right)),
        modifiers_only(with(Side::left, Side::right))}},
      {"the larger set is kept", true, {down(kControlL), down(kShiftL), up(kShiftL), up(kControlL)},
       {held(with(Side::left)), held(with(Side::left, Side::left)), held(with(Side::left, Side::left)),
        modifiers_only(with(Side::left, Side::left))}},
  };
  for (const auto& c : cases) {
    ShortcutMonitor monitor(c.sided, false);
    EXPECT_EQ(run(monitor, c.inputs), c.events) << c.name;
  }
}

TEST(ShortcutMonitor, MouseButtonsCountOnlyWithMouseShortcuts) {
  const MonitorInput middle{MonitorInput::Kind::button, 0, true, false, {}, 2};
  ShortcutMonitor off(false, false);
  EXPECT_FALSE(off.take(middle)) << "the click goes on to the window";
  EXPECT_EQ(off.next().kind, Event::Kind::nothing);
  ShortcutMonitor on(false, true);
  EXPECT_TRUE(on.take(middle));
  const auto event = on.next();
  ASSERT_TRUE(event.shortcut.key);
  EXPECT_EQ(event.shortcut.key->label, "Mouse 3");
  EXPECT_EQ(static_cast<std::uint16_t>(event.shortcut.key->code), 0x8002);
}

// Escape ends the recording: the view's take removes the filter and clears the flag.
TEST(ShortcutMonitor, EscapeFinishesAndTheHostLetsGoOfTheKeyboard) {
  ShellMainHost host(nullptr, std::nullopt);
  using Kind = kivra_ui::host::ShellRequest::Kind;
  EXPECT_EQ(host.handle(kivra_ui::host::ShellRequest(Kind::start_recording_shortcut)), std::nullopt);
  EXPECT_TRUE(suppression::RECORDING_SHORTCUT.load());
  kivra::window::WindowEvent escape;
  escape.kind = kivra::window::WindowEvent::Kind::keyboard_input;
  escape.physical = kEscape;
  escape.pressed = true;
  EXPECT_TRUE(host.filter(escape));
  EXPECT_EQ(host.take_recorder_event().kind, Event::Kind::cancelled);
  EXPECT_FALSE(suppression::RECORDING_SHORTCUT.load());
  EXPECT_FALSE(host.filter(escape)) << "no recorder: events pass";
  EXPECT_EQ(host.take_recorder_event().kind, Event::Kind::nothing);
}

// The main window's own events, as the window library delivers them, through the host's filter:
// the key's position and its unmodified character, and Kivra's button numbers (1 primary, 2
// middle, 3 secondary, then the side buttons) as the stored ones.
TEST(ShortcutMonitor, TheWindowsKeysAndButtonsReachTheRecorderThroughTheFilter) {
  support::UiLanguageGuard language;
  using WindowEvent = kivra::window::WindowEvent;
  const auto key = [](std::uint16_t usage, bool pressed, std::string text = {}) {
    WindowEvent e;
    e.kind = WindowEvent::Kind::keyboard_input;
    e.physical = usage;
    e.pressed = pressed;
    if (!text.empty()) e.base = {kivra::window::keys::LogicalKey::Kind::character, std::move(text)};
    return e;
  };
  const auto button = [](std::uint8_t number) {
    WindowEvent e;
    e.kind = WindowEvent::Kind::mouse_button;
    e.button = number;
    e.pressed = true;
    return e;
  };
  struct Case {
    const char* name;
    bool mouse_shortcuts;
    std::vector<WindowEvent> events;
    bool swallowed;
    std::vector<Event> recorded;
  };
  const auto mouse = [](std::uint16_t number) { return chord({}, hk::mouse_button_code(number), "Mouse " + std::to_string(number)); };
  const Case cases[] = {
      {"ctrl+a", false, {key(kControlL, true), key(kA, true, "a"), key(kA, false), key(kControlL, false)}, true,
       {held(with(Side::left)), chord(with(Side::either), 0, "A")}},
      {"a alone", false, {key(kA, true, "a"), key(kA, false)}, true, {message("Add a modifier")}},
      {"F5 alone", false, {key(kF5, true), key(kF5, false)}, true, {chord({}, 0x60, "F5")}},
      {"middle", true, {button(2)}, true, {mouse(3)}},
      {"secondary", true, {button(3)}, true, {mouse(2)}},
      {"first side button", true, {button(4)}, true, {mouse(4)}},
      {"middle without mouse shortcuts", false, {button(2)}, false, {}},
  };
  for (const auto& c : cases) {
    app_settings::LabsSettings labs;
    labs.mouse_shortcuts = c.mouse_shortcuts;
    labs::store_enabled_mask(labs);
    ShellMainHost host(nullptr, std::nullopt);
    ASSERT_EQ(host.handle(kivra_ui::host::ShellRequest(kivra_ui::host::ShellRequest::Kind::start_recording_shortcut)),
              std::nullopt);
    bool swallowed = true;
    for (const auto& e : c.events) swallowed = host.filter(e) && swallowed;
    EXPECT_EQ(swallowed, c.swallowed) << c.name;
    std::vector<Event> recorded;
    for (auto e = host.take_recorder_event(); e.kind != Event::Kind::nothing; e = host.take_recorder_event()) {
      recorded.push_back(e);
    }
    EXPECT_EQ(recorded, c.recorded) << c.name;
    static_cast<void>(host.handle(kivra_ui::host::ShellRequest(kivra_ui::host::ShellRequest::Kind::stop_recording_shortcut)));
  }
  labs::store_enabled_mask(app_settings::LabsSettings{});
}

}  // namespace
}  // namespace tavrin::desktop_shell::window

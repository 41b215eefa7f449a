#include "kivra/runtime/keys/modifier_keys.hpp"

#include <gtest/gtest.h>

#include "kivra/input/fn_key.hpp"
#include "kivra/input/secure_input.hpp"
#include "kivra/input/time.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/testing/input_fakes.hpp"

namespace kivra::runtime::modifier_keys {
namespace {

namespace pi = input::physical_input;
using M = edit::keys::Key::Modifier;
using pi::PhysicalInput;

// One emitted event as the table writes it: the key, pressed, and the flags of its group.
struct Seen {
  M key;
  bool pressed;
  bool shift, command, option, control;
  friend bool operator==(const Seen&, const Seen&) = default;
};

std::vector<Seen> seen(const std::vector<edit::keys::KeyEvent>& events) {
  std::vector<Seen> out;
  for (const auto& e : events) {
    EXPECT_EQ(e.value.kind, edit::keys::Key::Kind::modifier);
    EXPECT_EQ(e.command, e.primary);
    out.push_back(Seen{e.value.modifier, e.value.pressed, e.shift, e.command, e.option, e.control});
  }
  return out;
}

constexpr pi::Flags shift{.shift = true};
constexpr pi::Flags command{.command = true, .primary = true};
constexpr pi::Flags shift_option{.shift = true, .option = true};

TEST(ModifierKeys, EachInputGivesOneEventPerModifierKeyThatChanged) {
  struct Step {
    PhysicalInput input;
    bool quiet;
    std::vector<Seen> events;
  };
  struct Case {
    const char* what;
    bool enabled;
    std::vector<Step> steps;
  };
  const auto key = [](std::uint8_t code, bool down, pi::Flags f, bool repeat = false) {
    return PhysicalInput::key(code, down, f, repeat);
  };
  const Case cases[] = {
      {"two Shift keys, the left one let go",
       true,
       {{key(pi::code::shift_left, true, shift), false, {{M::shift_left, true, true, false, false, false}}},
        {key(pi::code::shift_right, true, shift), false, {{M::shift_right, true, true, false, false, false}}},
        {key(pi::code::shift_left, false, shift), false, {{M::shift_left, false, true, false, false, false}}}}},
      {"a report that drops Command releases both Command keys in order",
       true,
       {{PhysicalInput::modifiers(command), false, {}},
        {key(pi::code::control_left, true, command), false, {{M::super_left, true, false, true, false, false}}},
        {key(pi::code::control_right, true, command), false, {{M::super_right, true, false, true, false, false}}},
        {PhysicalInput::modifiers({}), false,
         {{M::super_left, false, false, true, false, false}, {M::super_right, false, false, false, false, false}}}}},
      {"a reset releases every held key and every flag",
       true,
       {{key(pi::code::shift_left, true, shift), false, {{M::shift_left, true, true, false, false, false}}},
        {key(pi::code::alt_right, true, shift_option), false, {{M::alt_right, true, true, false, true, false}}},
        {PhysicalInput::reset(), false,
         {{M::shift_left, false, false, false, false, false}, {M::alt_right, false, false, false, false, false}}}}},
      {"physical Super is the Control group",
       true,
       {{key(pi::code::super_left, true, {.control = true}), false, {{M::control_left, true, false, false, false, true}}}}},
      {"a repeat, a plain key and a second press change nothing",
       true,
       {{key(pi::code::shift_left, true, shift), false, {{M::shift_left, true, true, false, false, false}}},
        {key(pi::code::shift_left, true, shift, true), false, {}},
        {key(pi::code::shift_left, true, shift), false, {}},
        {key(pi::code::a, true, shift), false, {}}}},
      {"quiet: the release is recorded and nothing is reported",
       true,
       {{key(pi::code::shift_left, true, shift), false, {{M::shift_left, true, true, false, false, false}}},
        {key(pi::code::shift_left, false, {}), true, {}},
        {key(pi::code::shift_left, true, shift), false, {{M::shift_left, true, true, false, false, false}}}}},
      {"quiet presses are not recorded", true, {{key(pi::code::shift_left, true, shift), true, {}}, {PhysicalInput::reset(), false, {}}}},
      {"a disabled tracker reports nothing",
       false,
       {{key(pi::code::shift_left, true, shift), false, {}}, {PhysicalInput::reset(), false, {}}}},
  };
  for (const Case& c : cases) {
    ModifierKeys tracker;
    tracker.enabled = c.enabled;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      if (!step.quiet) EXPECT_EQ(tracker.pending(step.input), !step.events.empty()) << c.what << ", step " << i;
      EXPECT_EQ(seen(tracker.apply(step.input, step.quiet)), step.events) << c.what << ", step " << i;
    }
  }
}

TEST(ModifierKeys, KeyCodesMapToTheTrackersKeys) {
  EXPECT_EQ(modifier_of(pi::code::control_left), M::super_left) << "physical Control is Command";
  EXPECT_EQ(modifier_of(pi::code::super_right), M::control_right);
  EXPECT_EQ(modifier_of(pi::code::fn), M::fn);
  EXPECT_FALSE(modifier_of(pi::code::caps_lock));
  EXPECT_EQ(pi::from_scancode(0x104), pi::code::none) << "media keys beyond one byte";
  EXPECT_EQ(pi::from_scancode(0), pi::code::none);
}

el::El plain_view(testing::Recording&) { return el::group(); }

TEST(ModifierKeys, FnTransitionsBetweenTurnsReachTheTrackerInOrder) {
  auto fn = input::fn_key::FnKey::scripted();
  EXPECT_FALSE(input::fn_key::FnKey::new_()) << "X11 reports no Fn key";
  fn.push(true);
  fn.push(false);
  testing::Harness<testing::Recording> h(testing::Recording{}, plain_view);
  h.advance(0.0);
  h.runtime().feed_fn_states(fn.take());
  EXPECT_TRUE(fn.take().empty());
  ASSERT_EQ(h.runtime().frame().actions.size(), 2U);
  for (const bool down : {true, false}) {
    const PhysicalInput input = h.runtime().frame().actions.items()[down ? 0 : 1].action.get<action::Kind::key_input>().input;
    EXPECT_EQ(input.code, pi::code::fn);
    EXPECT_EQ(input.pressed, down);
  }
  ModifierKeys tracker;
  std::vector<Seen> events;
  for (const auto& q : h.runtime().frame().actions.items()) {
    for (const Seen& s : seen(tracker.apply(q.action.get<action::Kind::key_input>().input, false))) events.push_back(s);
  }
  EXPECT_EQ(events, (std::vector<Seen>{{M::fn, true, false, false, false, false}, {M::fn, false, false, false, false, false}}));
  h.advance(0.01);
  EXPECT_EQ(h.runtime().keys().modifier_keys.held, 0U) << "the turn ran both through the window's tracker";
}

TEST(SecureInput, TheGuardCallsThePlatformOnlyOnAChangeAndRetriesAFailedEnable) {
  auto platform = std::make_shared<testing::CountingSecureInput>();
  {
    input::secure_input::SecureInput guard(platform);
    guard.set(true);
    guard.set(true);
    EXPECT_EQ(platform->enables, 1);
    guard.set(false);
    EXPECT_EQ(platform->disables, 1);
    platform->fail = true;
    guard.set(true);
    EXPECT_FALSE(guard.on()) << "a failed enable leaves the guard off";
    platform->fail = false;
    guard.set(true);
    EXPECT_EQ(platform->enables, 3) << "so the next turn tries again";
    EXPECT_TRUE(guard.on());
  }
  EXPECT_EQ(platform->disables, 2) << "dropping the guard while on turns it off once";
}

TEST(InputTime, AHandlerSeesTheTimeOfTheEventThatQueuedItsAction) {
  std::optional<input::time::Instant> seen_time;
  // With nothing focused the key reaches the window's key hook.
  testing::Harness<testing::Recording> h(testing::Recording{}, [&](testing::Recording&) { return el::group(); });
  h.runtime().set_key_hook([&](states::States&, const edit::keys::KeyEvent&, el::tx::Tx& tx) {
    seen_time = tx.event_time;
    return true;
  });
  h.advance(0.0);
  const input::time::Instant t = std::chrono::steady_clock::now() - std::chrono::seconds(3);
  {
    input::time::Scope scope(t);
    input::InputEvent key;
    key.kind = input::InputEvent::Kind::key_down_with_physical;
    key.physical = PhysicalInput::key(pi::code::a, true, {});
    key.key = std::make_shared<const edit::keys::KeyEvent>(edit::keys::KeyEvent{"a"});
    h.apply(key);
  }
  EXPECT_FALSE(input::time::current());
  h.advance(0.01);
  EXPECT_EQ(seen_time, t);
  EXPECT_FALSE(h.runtime().new_tx().event_time) << "outside any scope a transaction has no input time";
}

}  // namespace
}  // namespace kivra::runtime::modifier_keys

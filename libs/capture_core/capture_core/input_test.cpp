// The input log: which of the application's events are kept, the drain that still takes what was
// posted while it stops, the order of equal times, clicks handed to the collectors, and each
// event's document form.

#include <gtest/gtest.h>

#include <cmath>

#include <base/json_value.hpp>

#include "capture_core/input.hpp"
#include "capture_core/native.hpp"
#include "capture_core/platform_fake.hpp"
#include "support/temp_dir.hpp"

namespace capture_core::input {
namespace {

constexpr Modifiers none{}, option{false, false, true, false}, command{true, false, false, false},
    control{false, true, false, false};

TEST(InputLog, OnlyShortcutsAmongKeysAreKept) {
  struct Case {
    const char* name;
    InputEvent event;
    bool no_keys = false;
    bool filtered = false;
    bool kept;
  } cases[] = {
      {"a key with only option held", Key{"a", option, false}, false, false, false},
      {"a key with command held", Key{"c", command, false}, false, false, true},
      {"a key with control held", Key{"c", control, false}, false, false, true},
      {"a plain key", Key{"a", none, false}, false, false, false},
      {"an autorepeat of a shortcut", Key{"c", command, true}, false, false, false},
      {"a shortcut under the source's flag", Key{"c", command, false}, true, false, false},
      {"a shortcut the filter leaves out", Key{"q", command, false}, false, true, false},
      {"a click under the source's flag", ButtonEvent{cursor::Button::Left, true, 1, 1, none}, true, true, true},
      {"a scroll under the source's flag", Scroll{1, 1, 0, 2}, true, false, true},
  };
  for (const auto& c : cases) {
    HostInputSource source{base::channel<std::pair<InputEvent, std::uint64_t>>(1).second};
    source.no_keys = c.no_keys;
    source.key_filter = [&](const Key&, bool) { return c.filtered; };
    EXPECT_EQ(keeps(source, c.event), c.kept) << c.name;
  }
}

TEST(InputLog, TheDrainRecordsWhatArrivedWhileStoppingInTimeOrder) {
  auto [sender, receiver] = base::unbounded_channel<std::pair<InputEvent, std::uint64_t>>();
  HostInputSource source{std::move(receiver)};
  source.unposted->store(4);
  auto collector = std::make_shared<SharedCollector>(Rect{0, 0, 100, 100}, false);
  auto log = std::make_shared<InputLog>(HostTime(1000), std::vector{collector});
  auto drain = HostInputDrain::start(std::move(source), log);
  ASSERT_TRUE(drain);
  (void)sender.send({Moved{5, 5, none}, 3000});
  (void)sender.send({ButtonEvent{cursor::Button::Middle, true, 10, 10, none}, 2000});
  (void)sender.send({Key{"k", command, true}, 2000});                        // an autorepeat: left out
  (void)sender.send({ButtonEvent{cursor::Button::Middle, false, 10, 10, none}, 2000});
  (void)sender.send({Scroll{1, 1, 0, 1}, 500});                              // before the anchor
  EXPECT_EQ((*drain)->stop(), 4U);
  const auto events = log->take();
  ASSERT_EQ(events.size(), 3U);
  EXPECT_EQ(events[0].host_ns, 2000U);
  EXPECT_TRUE(std::get<ButtonEvent>(events[0].event).down);  // equal times keep their arrival order
  EXPECT_FALSE(std::get<ButtonEvent>(events[1].event).down);
  EXPECT_EQ(events[2].host_ns, 3000U);
  EXPECT_TRUE(log->take().empty());
  std::lock_guard lock(collector->mutex);
  EXPECT_EQ(collector->collector.finish_clicks().second[cursor::click_events_received], 2U);
}

TEST(InputLog, EachEventHasItsOwnFieldsInTheDocument) {
  struct Case {
    RecordedInput input;
    const char* json;
  } cases[] = {
      {{7, ButtonEvent{cursor::Button::Right, true, 1.5, 2, command}},
       R"({"host_ns":7,"type":"button","button":"right","down":true,"x":1.5,"y":2.0,"modifiers":{"command":true,"control":false,"option":false,"shift":false}})"},
      {{7, Moved{NAN, 2, none}},
       R"({"host_ns":7,"type":"moved","x":null,"y":2.0,"modifiers":{"command":false,"control":false,"option":false,"shift":false}})"},
      {{7, Scroll{1, 2, 0.5, INFINITY}}, R"({"host_ns":7,"type":"scroll","x":1.0,"y":2.0,"dx":0.5,"dy":null})"},
      {{7, ModifiersChanged{1, 2, option}},
       R"({"host_ns":7,"type":"modifiers_changed","x":1.0,"y":2.0,"modifiers":{"command":false,"control":false,"option":true,"shift":false}})"},
      {{7, Key{"c", control, false}},
       R"({"host_ns":7,"type":"key","name":"c","modifiers":{"command":false,"control":true,"option":false,"shift":false},"autorepeat":false})"},
  };
  for (const auto& c : cases) EXPECT_EQ(recorded_input_json(c.input).dump(), c.json);
}

// A host input plan: the recording's drain takes the application's shortcuts into its input file,
// and the collectors count the clicks as active.
TEST(InputLog, AHostInputPlanRecordsTheApplicationsShortcuts) {
  support::TempDir dir;
  auto fake = std::make_shared<platform::testing::FakePlatform>();
  fake->content.displays = {{1, {0, 0, 1440, 900}}};
  auto [sender, receiver] = base::unbounded_channel<std::pair<InputEvent, std::uint64_t>>();
  manifest::CapturePlan plan;
  plan.sources = {{std::nullopt, Display{1}}};
  plan.folder = dir.path();
  plan.files.videos = {"recording.mp4"};
  plan.files.input = "input.json";
  plan.input = HostInputSource{std::move(receiver)};
  auto recording = native::Recorder(fake, [] { return cursor::PointerReader(); }).start(std::move(plan));
  ASSERT_TRUE(recording) << recording.error().text();
  const std::uint64_t now = HostTime::now().ticks();
  (void)sender.send({Key{"s", command, false}, now});
  (void)sender.send({Key{"s", none, false}, now});
  auto finished = recording->stop().wait();
  ASSERT_TRUE(finished);
  ASSERT_EQ(finished->inputs.size(), 1U);
  EXPECT_EQ(std::get<Key>(finished->inputs[0].event).name, "s");
  EXPECT_EQ(finished->cursors.at(0).diagnostics.click_status, cursor::ClickStatus::Active);
  EXPECT_TRUE(std::filesystem::exists(dir / "input.json"));
}

}  // namespace
}  // namespace capture_core::input

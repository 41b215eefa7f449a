// The Activity page in the main window on the headless harness, over the window state of a
// scratch data folder whose event log the test appends to in the records' own form: the rows
// newest first, the listener status, the detail with the raw record, the selection across a
// refresh, a log that cannot be read, and which texts follow the interface language.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "desktop/activity/desktop_activity.hpp"
#include "desktop/events/voice_event.hpp"
#include "desktop/i18n.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/activity/page.hpp"
#include "kivra_ui/window/element_listing.hpp"
#include "kivra_ui/main_view.hpp"
#include "kivra_ui/fixtures/scratch_window_test.hpp"

namespace tavrin::kivra_ui::activity_page_test {
namespace {

namespace fs = std::filesystem;
namespace ev = desktop::events::event;
using desktop::events::ListenerState;
using desktop::events::VoiceEvent;
using kivra::el::El;

const ViewContext& context() {
  static const ViewContext value{kivra_theme_rozodedu::kit(false), 1.0F};
  return value;
}

El view(DesktopWindowState& state) { return main_window_view(context(), state); }

const El* find(const El& root, std::string_view key) {
  if (root.key_text == key) return &root;
  for (const auto& kid : root.kids) {
    if (const El* found = find(kid, key)) return found;
  }
  return nullptr;
}

class ActivityPage : public ScratchWindowTest {
 protected:
  void SetUp() override {
    support::write_file(data_ / "settings.json", R"({"ui_language": "en"})");
    fs::create_directories(log_.parent_path());
    support::write_file(log_, "");
  }
  // The window as the app makes it, on the Activity page and following the scratch log; its
  // links stay queued, so nothing takes the window off the page.
  void show() {
    auto state = DesktopWindowState::load();
    state.host_record.event_log_path = log_.string();
    state.section = static_cast<std::uint8_t>(Pane::activity);
    harness_.emplace(std::move(state), view, 980, 760);
    turn();
  }
  // One turn of the window: its periodic update, then a frame.
  void turn() {
    kivra::el::tx::Tx tx;
    clock_ += 0.5;
    harness_->state().update(tx, clock_);
    frame();
  }
  // A frame after the test changed the state behind the runtime's back.
  void frame() {
    harness_->runtime().request_rebuild();
    harness_->advance(1.0 / 60);
  }
  // The status dot of the toolbar's listener status.
  kivra::color::Color dot_colour() {
    const El root = view(harness_->state());
    const El* status = find(root, "listener-status");
    return status ? find(*status, "dot")->visual.fill : kivra::color::Color{};
  }
  std::string append(const VoiceEvent& event) {
    std::string line = desktop::events::event_json(event);
    std::ofstream(log_, std::ios::app) << line << '\n';
    return line;
  }
  std::optional<std::string> text(std::string_view key, std::string_view under = "") {
    for (const auto& e : keyed_elements(harness_->runtime())) {
      if (e.key == key && e.key_path.find(under) != std::string::npos) return e.text;
    }
    return std::nullopt;
  }
  std::size_t rows() {
    std::size_t n = 0;
    for (const auto& e : keyed_elements(harness_->runtime())) n += e.key.starts_with("activity-event");
    return n;
  }
  const desktop::activity::DesktopActivity& model() { return harness_->state().activity; }

  fs::path log_ = data_ / "logs" / "live.ndjson";
  std::optional<kivra::testing::Harness<DesktopWindowState>> harness_;
  double clock_ = 1;
};

TEST_F(ActivityPage, FiveEventsShowNewestFirstWithTheListenerAndTheSelectedRecord) {
  append(ev::SessionStarted{1000});
  append(ev::State{1100, ListenerState::dictating, "Built-in"});
  append(ev::Transcript{1200, desktop::events::TranscriptPhase::completed, 300, "hello"});
  const std::string dictation = append(ev::Dictation{1300, {desktop::events::DictationPhaseWord::pasted, {}}, "", {}, {}});
  append(ev::State{1400, ListenerState::listening, "USB Mic"});
  show();

  EXPECT_EQ(rows(), 5U);
  EXPECT_EQ(text("summary", "/activity-event0/"), "Voice commands resumed on USB Mic");
  EXPECT_EQ(text("summary", "/activity-event4/"), "Tavrin session started");
  EXPECT_EQ(text("state", "/listener-status/"), "Enabled");
  EXPECT_EQ(text("device", "/listener-status/"), "USB Mic");
  EXPECT_EQ(text("refresh-activity"), "Refresh");
  EXPECT_EQ(dot_colour(), context().theme.success.icon);
  EXPECT_EQ(text("placeholder"), "Select an activity row.");

  harness_->click("activity-event1");
  turn();
  frame();
  EXPECT_EQ(model().selected, 1U);
  EXPECT_EQ(text("detail-title"), "Dictation paste sent");
  EXPECT_EQ(text("label", "/event/"), "Event");
  EXPECT_EQ(text("value", "/event/"), "dictation");
  EXPECT_EQ(text("label", "/timestamp/"), "Timestamp");
  EXPECT_EQ(text("value", "/timestamp/"), "1300 ms");
  EXPECT_EQ(text("raw-label"), "Raw event");
  EXPECT_EQ(text("raw"), dictation);  // byte for byte the stored line
  EXPECT_FALSE(text("placeholder"));

  // New events move the selected one down; the rows' keys follow their places.
  append(ev::ApiServerStarted{1500, 4848});
  append(ev::ApiServerStopped{1600});
  turn();
  EXPECT_EQ(rows(), 7U);
  EXPECT_EQ(model().selected, 3U);
  EXPECT_EQ(text("detail-title"), "Dictation paste sent");
  EXPECT_EQ(text("summary", "/activity-event0/"), "Local API stopped");

  // A selection at or past the count shows the placeholder.
  for (std::size_t at : {std::size_t{7}, std::size_t{40}}) {
    harness_->state().activity.selected = at;
    frame();
    EXPECT_EQ(text("placeholder"), "Select an activity row.") << at;
    EXPECT_FALSE(text("raw")) << at;
  }
}

TEST_F(ActivityPage, TheToolbarShowsTheListenerOnlyForAStateOfTheCurrentSession) {
  struct Case {
    const char* name;
    std::vector<VoiceEvent> events;
    std::optional<std::string> label;  // none: only "Refresh"
    bool muted = false;
    std::optional<std::string> device;  // an empty device name is not shown
  };
  const std::vector<Case> cases = {
      {"disabling", {ev::SessionStarted{1}, ev::State{2, ListenerState::stopping, "Mic"}}, "Disabling\u2026", true, "Mic"},
      {"sleeping", {ev::SessionStarted{1}, ev::State{2, ListenerState::sleeping, ""}}, "Sleeping"},
      {"state before the session start", {ev::State{1, ListenerState::listening, "Mic"}, ev::SessionStarted{2}}, {}},
      {"no state at all", {ev::SessionStarted{1}, ev::ApiServerStopped{2}}, {}},
  };
  const auto& kit = context().theme;
  for (const auto& c : cases) {
    support::write_file(log_, "");
    for (const auto& e : c.events) append(e);
    show();
    EXPECT_EQ(text("state", "/listener-status/"), c.label) << c.name;
    EXPECT_EQ(text("refresh-activity"), "Refresh") << c.name;
    if (c.label) {
      EXPECT_EQ(dot_colour(), c.muted ? kit.text_muted : kit.success.icon) << c.name;
      EXPECT_EQ(text("device", "/listener-status/"), c.device) << c.name;
    }
  }
}

TEST_F(ActivityPage, AnEmptyLogSaysSoAndAnUnreadableOneKeepsTheRowsUnderItsError) {
  show();
  EXPECT_EQ(rows(), 0U);
  EXPECT_EQ(text("title", "/activity-empty/"), "No activity yet.");
  EXPECT_FALSE(text("detail", "/activity-empty/"));
  EXPECT_EQ(text("placeholder"), "Select an activity row.");

  append(ev::SessionStarted{10});
  append(ev::ApiServerStopped{20});
  turn();
  EXPECT_EQ(rows(), 2U);
  EXPECT_FALSE(text("activity-empty"));

  fs::remove(log_);
  fs::create_directory(log_);
  base::log::Capture capture;
  turn();
  EXPECT_EQ(text("title", "/activity-error/"), "Activity could not be loaded.");
  const auto reason = text("detail", "/activity-error/");
  ASSERT_TRUE(reason);
  EXPECT_FALSE(reason->empty());
  EXPECT_EQ(rows(), 2U) << "the rows loaded before stay under the error";
  EXPECT_FALSE(capture.find("could not refresh desktop activity").empty());

  // "Refresh" runs the same refresh: the log readable again clears the error.
  fs::remove(log_);
  support::write_file(log_, "");
  append(ev::SessionStarted{30});
  harness_->click("refresh-activity");
  frame();
  frame();
  EXPECT_FALSE(text("activity-error"));
  EXPECT_EQ(text("summary", "/activity-event0/"), "Tavrin session started");
}

TEST_F(ActivityPage, OnlyTheListenerLabelsAndRefreshFollowTheInterfaceLanguage) {
  append(ev::SessionStarted{1});
  append(ev::State{2, ListenerState::listening, "USB Mic"});
  struct Case {
    const char* language;
    const char* enabled;
    const char* refresh;
  };
  for (const auto& c : {Case{"et", "Sisse lülitatud", "Värskenda"},
                        Case{"ru", "Включено", "Обновить"}}) {
    show();
    desktop::i18n::set_language(std::string_view(c.language));
    harness_->state().activity.selected = 0;
    frame();
    EXPECT_EQ(text("state", "/listener-status/"), c.enabled);
    EXPECT_EQ(text("refresh-activity"), c.refresh);
    EXPECT_EQ(text("label", "/event/"), "Event");
    EXPECT_EQ(text("label", "/timestamp/"), "Timestamp");
    EXPECT_EQ(text("raw-label"), "Raw event");
    EXPECT_EQ(text("summary", "/activity-event0/"), "Voice commands resumed on USB Mic");
    harness_->state().activity.selected = 9;
    frame();
    EXPECT_EQ(text("placeholder"), "Select an activity row.");
  }
}

TEST(ActivitySyncLog, FollowsThePathOnlyWhileThePageIsCurrent) {
  support::TempDir folder;
  const fs::path first = folder / "a.ndjson";
  const fs::path second = folder / "b.ndjson";
  support::write_file(first, desktop::events::event_json(ev::SessionStarted{1}) + "\n");
  support::write_file(second, desktop::events::event_json(ev::ApiServerStopped{2}) + "\n" +
                                  desktop::events::event_json(ev::ApiServerStopped{3}) + "\n");
  desktop::activity::DesktopActivity view;
  EXPECT_FALSE(activity::sync_log(view, first, false));
  EXPECT_FALSE(view.tail);
  EXPECT_FALSE(activity::sync_log(view, std::nullopt, true));
  EXPECT_TRUE(activity::sync_log(view, first, true));
  EXPECT_EQ(view.rows.size(), 1U);
  EXPECT_FALSE(activity::sync_log(view, first, true)) << "nothing new";
  EXPECT_TRUE(activity::sync_log(view, second, true)) << "another log replaces the reader";
  EXPECT_EQ(view.tail->path(), second);
  EXPECT_EQ(view.rows.size(), 2U);
}

}  // namespace
}  // namespace tavrin::kivra_ui::activity_page_test

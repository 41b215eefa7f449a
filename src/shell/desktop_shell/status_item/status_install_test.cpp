#include "desktop_shell/status_item/status_install.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "history/history.hpp"
#include "labs/labs.hpp"
#include "support/dbus_daemon.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tray_host.hpp"
#include "support/ui_language.hpp"

namespace tavrin::desktop_shell::status_item {
namespace {

using namespace std::chrono_literals;

std::string item_name() { return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1"; }

// The running app as the tray sees it. Tasks for the main thread wait until the test runs them,
// on its own thread, which is the item's main thread.
class FakeOwner : public StatusOwner {
 public:
  void reopen() override { ++reopened; }
  void run_on_main(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  void wake_main_loop() override { ++wakes; }
  std::shared_ptr<history::History> dictation_history() override { return history; }

  // Runs the tasks posted so far; false when there were none within the wait.
  bool run_main_tasks() {
    std::vector<std::function<void()>> tasks;
    support::eventually([&] {
      std::lock_guard lock(mutex_);
      tasks.swap(tasks_);
      return !tasks.empty();
    });
    for (auto& task : tasks) task();
    return !tasks.empty();
  }

  std::atomic<int> reopened{0};
  std::atomic<int> wakes{0};
  std::shared_ptr<history::History> history;

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> tasks_;
};

std::string times(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

class StatusTray : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
    saved_mask_ = labs::LABS_MASK.peek();
    set_labs(false, false);
    daemon_.emplace();
    env_.emplace("DBUS_SESSION_BUS_ADDRESS", daemon_->address());
    owner_ = std::make_shared<FakeOwner>();
  }
  void TearDown() override {
    drop_menu();
    if (saved_mask_) labs::LABS_MASK.store(*saved_mask_);
  }

  static void set_labs(bool hide_icon, bool recent) {
    labs::LabsMask mask = 1;  // bit 0: the mask was computed
    if (recent) mask |= labs::LabsMask{1} << 19;
    if (hide_icon) mask |= labs::LabsMask{1} << 22;
    labs::LABS_MASK.store(mask);
  }

  StatusItemSetup setup(bool managed = false) {
    StatusItemSetup s;
    s.owner = owner_;
    s.updates_managed = managed;
    s.update_title = update_row_title({});
    return s;
  }

  std::optional<base::Receiver<StatusAction>> install(bool managed = false) {
    auto pump = install_status_item(setup(managed));
    if (!pump) {
      ADD_FAILURE() << pump.error().alternate();
      return std::nullopt;
    }
    return std::move(*pump);
  }

  std::optional<labs::LabsMask> saved_mask_;
  std::optional<support::DbusDaemon> daemon_;
  std::optional<support::ScopedEnv> env_;
  std::shared_ptr<FakeOwner> owner_;
  support::UiLanguageGuard language_;
};

std::vector<int> hidden_rows(const support::TrayMenuNode& root) {
  std::vector<int> hidden;
  for (std::size_t i = 0; i < root.children.size(); ++i)
    if (root.children[i]["visible"] == "false") hidden.push_back(static_cast<int>(i));
  return hidden;
}

TEST_F(StatusTray, TheMenuReachesTheTrayAsTheMeetingSwitchSays) {
  support::FakeStatusWatcher watcher(daemon_->address());
  auto pump = install();
  ASSERT_TRUE(pump);
  EXPECT_TRUE(is_installed());
  EXPECT_TRUE(support::eventually([&] { return !watcher.registered().empty(); }));
  EXPECT_EQ(watcher.registered(), std::vector<std::string>{item_name()});
  support::TrayHost host(daemon_->address(), item_name());
  refresh(meeting_phase::Idle{}, true);
  host.signals(support::kReadyWait);

  const auto root = host.layout().second;
  ASSERT_EQ(root.children.size(), kRowCount);
  EXPECT_EQ(root.children.front()["label"], "Recording meeting");
  EXPECT_EQ(root.children[11]["label"], "Settings\u2026");
  EXPECT_EQ(root.children[11]["shortcut"], "Control+comma");
  EXPECT_EQ(root.children[12]["label"], "Check for Updates\u2026");
  EXPECT_EQ(root.children[13]["label"], "Quit Tavrin");
  EXPECT_EQ(root.children[13]["shortcut"], "Control+q");
  EXPECT_EQ(root.children[6]["type"], "separator");
  EXPECT_EQ(root.children[10]["type"], "separator");
  EXPECT_EQ(root.children[3]["children-display"], "submenu");
  EXPECT_EQ(root.children[8]["children-display"], "submenu");
  EXPECT_EQ(hidden_rows(root), (std::vector<int>{0, 1, 2, 3, 8}));
  EXPECT_EQ(host.property("Category"), "ApplicationStatus");
  EXPECT_EQ(host.property("Id"), "tavrin");
  EXPECT_EQ(host.property("Title"), "Tavrin");
  EXPECT_EQ(host.property("Status"), "Active");
  EXPECT_EQ(host.tooltip(), (std::pair<std::string, std::string>{"Tavrin", ""}));
  const auto icon = load_icon(normal_icon_png(), "Tavrin");
  ASSERT_TRUE(icon);
  const auto pixmaps = host.icon_pixmap();
  ASSERT_EQ(pixmaps.size(), 1u);
  EXPECT_EQ(pixmaps[0].width, 36);
  EXPECT_EQ(pixmaps[0].height, 36);
  EXPECT_EQ(pixmaps[0].argb, icon->pixels.argb);

  refresh(meeting_phase::Idle{}, false);
  EXPECT_EQ(host.signals(support::kReadyWait), (std::vector<std::string>{
                                                   "ItemsPropertiesUpdated 5{visible=false} 6{visible=false} "
                                                   "7{visible=false} 10{visible=false}"}));
  EXPECT_EQ(hidden_rows(host.layout().second), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 8, 9}));

  // Nothing changes while nothing happens: the host hears nothing.
  for (int i = 0; i < 4; ++i) refresh(meeting_phase::Idle{}, false);
  EXPECT_TRUE(host.signals(2s).empty());
}

TEST_F(StatusTray, ChoicesTravelToThePumpAndTheIconReopens) {
  support::FakeStatusWatcher watcher(daemon_->address());
  auto pump = install();
  ASSERT_TRUE(pump);
  support::TrayHost host(daemon_->address(), item_name());
  refresh(meeting_phase::Idle{}, true);
  host.signals(support::kReadyWait);

  EXPECT_TRUE(host.click(row_id(StatusRow::quit)));
  EXPECT_EQ(pump->recv_timeout(support::kReadyWait), (StatusAction{StatusActionCode::quit, std::nullopt}));
  EXPECT_TRUE(host.click(row_id(StatusRow::record_meeting)));
  EXPECT_EQ(pump->recv_timeout(support::kReadyWait), (StatusAction{StatusActionCode::start_meeting, std::nullopt}));
  EXPECT_TRUE(support::eventually([&] { return owner_->wakes.load() == 2; }));
  // A hidden row does nothing, whatever a host sends.
  EXPECT_TRUE(host.click(row_id(StatusRow::stop)));
  EXPECT_TRUE(host.activate());
  EXPECT_TRUE(support::eventually([&] { return owner_->reopened.load() == 1; }));
  EXPECT_FALSE(pump->try_recv().has_value());
}

TEST_F(StatusTray, OpeningTheMenuListsRecentDictations) {
  support::TempDir dir;
  owner_->history = history::History::open_at(dir / "history.json", app_settings::HistoryRetention::forever);
  history::NewHistoryEntry entry;
  entry.raw_text = "one  two\nthree";
  entry.final_text = "one  two\nthree";
  const auto id = owner_->history->record(entry);
  ASSERT_TRUE(id && *id);
  set_labs(false, true);
  support::FakeStatusWatcher watcher(daemon_->address());
  auto pump = install();
  ASSERT_TRUE(pump);
  support::TrayHost host(daemon_->address(), item_name());

  EXPECT_EQ(host.about_to_show(0), true);
  EXPECT_EQ(host.about_to_show(row_id(StatusRow::recent)), false);
  ASSERT_TRUE(owner_->run_main_tasks());
  const auto signals = host.signals(support::kReadyWait);
  EXPECT_EQ(signals.size(), 2u);
  EXPECT_NE(std::find(signals.begin(), signals.end(), "ItemsPropertiesUpdated 9{visible=true}"), signals.end());
  const auto recent = host.layout(row_id(StatusRow::recent)).second;
  ASSERT_EQ(recent.children.size(), 1u);
  EXPECT_EQ(recent.children[0]["label"], "one two three");
  EXPECT_TRUE(host.click(recent.children[0].id));
  EXPECT_EQ(pump->recv_timeout(support::kReadyWait),
            (StatusAction{StatusActionCode::copy_recent_dictation, static_cast<std::int64_t>(**id)}));

  // Recent dictations off: the row goes again when the menu next opens.
  set_labs(false, false);
  EXPECT_EQ(host.about_to_show(0), true);
  ASSERT_TRUE(owner_->run_main_tasks());
  EXPECT_EQ(host.signals(support::kReadyWait).size(), 2u);
  EXPECT_EQ(host.layout().second.children.at(8)["visible"], "false");
  EXPECT_TRUE(host.layout(row_id(StatusRow::recent)).second.children.empty());
}

TEST_F(StatusTray, ARecordingShowsItsTimeAndIconEvenWhenTheItemIsHidden) {
  set_labs(true, false);
  support::FakeStatusWatcher watcher(daemon_->address());
  auto pump = install();
  ASSERT_TRUE(pump);
  support::TrayHost host(daemon_->address(), item_name());
  refresh(meeting_phase::Idle{}, true);
  host.signals(support::kReadyWait);
  EXPECT_EQ(host.property("Status"), "Passive");

  const auto start = base::Clock::time_point{} + 1h;
  meeting_phase::Recording recording{times("w", 60), {}, start};
  refresh(recording, true, 0, start + 1h + 2min + 3s);
  host.signals(support::kReadyWait);
  EXPECT_EQ(host.property("Status"), "Active");
  EXPECT_EQ(host.property("XAyatanaLabel"), " 62:03");
  EXPECT_EQ(host.tooltip(), (std::pair<std::string, std::string>{"Tavrin is recording a meeting", "62:03"}));
  const auto recording_icon = load_icon(recording_icon_png(), "");
  ASSERT_TRUE(recording_icon);
  EXPECT_EQ(host.icon_pixmap().at(0).argb, recording_icon->pixels.argb);
  auto root = host.layout().second;
  EXPECT_EQ(root.children[0]["label"], "Recording \u00B7 " + times("w", 47) + "\u2026 \u00B7 62:03");
  EXPECT_EQ(root.children[3]["visible"], "false");

  // The first chapter builds "Copy Section" once; the same chapters later rebuild nothing.
  recording.chapters = {{"Intro", 0}};
  refresh(recording, true, 0, start + 1h + 2min + 3s);
  const auto first = host.signals(support::kReadyWait);
  EXPECT_EQ(std::count_if(first.begin(), first.end(), [](const std::string& s) { return s.starts_with("LayoutUpdated"); }),
            1);
  refresh(recording, true, 0, start + 1h + 2min + 3s);
  EXPECT_TRUE(host.signals(1s).empty());
  EXPECT_EQ(host.layout(row_id(StatusRow::copy_section)).second.children.at(0)["label"], "00:00 \u00B7 Intro");

  recording.title = "a_b";
  refresh(recording, true, 0, start + 1h + 2min + 3s);
  host.signals(support::kReadyWait);
  EXPECT_EQ(host.layout().second.children[0]["label"], "Recording \u00B7 a__b \u00B7 62:03");
}

TEST_F(StatusTray, ManagedUpdatesReadSoAndCannotBeChosen) {
  support::FakeStatusWatcher watcher(daemon_->address());
  auto pump = install(true);
  ASSERT_TRUE(pump);
  support::TrayHost host(daemon_->address(), item_name());
  set_update_title("Restart to Update");
  const auto row = host.layout().second.children.at(12);
  EXPECT_EQ(row["label"], "Updates Managed by Your Organization");
  EXPECT_EQ(row["enabled"], "false");
  EXPECT_TRUE(host.click(row.id));
  EXPECT_TRUE(host.signals(1s).empty());
  EXPECT_FALSE(pump->try_recv().has_value());
}

TEST_F(StatusTray, AnInstallThatFailsLeavesNothingBehind) {
  const std::uint8_t not_png[] = {'n', 'o', 't', ' ', 'p', 'n', 'g'};
  struct Case {
    const char* name;
    bool watcher;
    bool host;
    bool broken_icon;
    std::string error;
  };
  const Case cases[] = {
      {"no watcher", false, false, false, "status item button is unavailable: no StatusNotifierWatcher on the session bus"},
      {"no host", true, false, false,
       "status item button is unavailable: no StatusNotifierHost is registered with the watcher"},
      {"an icon that does not decode", true, true, true, "could not decode Tavrin status item icon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<support::FakeStatusWatcher> watcher;
    if (c.watcher) watcher.emplace(daemon_->address(), c.host);
    StatusItemSetup s = setup();
    if (c.broken_icon) s.recording_icon_png = not_png;
    auto pump = install_status_item(std::move(s));
    ASSERT_FALSE(pump);
    EXPECT_TRUE(pump.error().alternate().starts_with(c.error)) << pump.error().alternate();
    EXPECT_FALSE(is_installed());
    if (watcher) {
      EXPECT_TRUE(watcher->registered().empty());
    }
  }

  std::optional<base::Result<base::Receiver<StatusAction>>> off_main;
  std::thread([&] { off_main.emplace(install_status_item(setup())); }).join();
  ASSERT_FALSE(*off_main);
  EXPECT_EQ(off_main->error().message(), "status item requires the main thread");
}

TEST(StatusActions, ANinthChoiceWhileTheRelayIsBlockedIsDropped) {
  auto [actions, choices] = base::channel<StatusAction>(kActionCapacity);
  StatusItemTarget target(std::move(actions));
  for (int i = 0; i < 9; ++i) target.choose(static_cast<std::int32_t>(StatusActionCode::copy_chapter), i);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(choices.try_recv(), (StatusAction{StatusActionCode::copy_chapter, i}));
  EXPECT_FALSE(choices.try_recv().has_value());
  // A closed channel drops the choice as quietly.
  { auto gone = std::move(choices); }
  target.choose(static_cast<std::int32_t>(StatusActionCode::quit), 0);
}

TEST(StatusActions, TheRelayHandsOnInOrderAndWakesAfterEach) {
  auto [actions, choices] = base::channel<StatusAction>(kActionCapacity);
  auto [pump, from_relay] = base::channel<StatusAction>(kActionCapacity);
  int wakes = 0;
  (void)actions.try_send({StatusActionCode::paste_last, std::nullopt});
  (void)actions.try_send({StatusActionCode::copy_chapter, 3});
  { auto closing = std::move(actions); }
  relay_status_actions(std::move(choices), std::move(pump), [&] { ++wakes; });
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(from_relay.try_recv(), (StatusAction{StatusActionCode::paste_last, std::nullopt}));
  EXPECT_EQ(from_relay.try_recv(), (StatusAction{StatusActionCode::copy_chapter, 3}));
  EXPECT_EQ(from_relay.try_recv().error(), base::TryRecvError::disconnected);
}

}  // namespace
}  // namespace tavrin::desktop_shell::status_item

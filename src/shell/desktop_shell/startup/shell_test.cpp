#include "desktop_shell/startup/shell.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/log.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_language.hpp"

namespace tavrin::desktop_shell::inline startup {
namespace {

using namespace std::chrono_literals;

TEST(StopWorkers, StopsTheLocalApiBeforeAwaitingWorkersAndReportsAPanic) {
  support::TempDir folder;
  auto events = desktop::events::EventWriter::spawn(folder / "live.ndjson");
  ASSERT_TRUE(events);
  auto api = local_api::start(folder / "local-api.json", local_api::health, *events, local_api::Handlers{}, std::nullopt);
  ASSERT_TRUE(api) << api.error().alternate();

  base::log::Capture capture;
  DesktopWorkers workers;
  workers.events = *events;
  workers.api.emplace(std::move(*api));
  auto [sender, receiver] = base::channel<WorkerMessage>(1);
  workers.worker_senders.push_back(std::move(sender));
  auto shared_receiver = std::make_shared<base::Receiver<WorkerMessage>>(std::move(receiver));
  std::vector<std::string> order;
  std::mutex order_mutex;
  auto note = [&](std::string what) {
    std::lock_guard lock(order_mutex);
    order.push_back(std::move(what));
  };
  // The recognition worker ends once the worker channel closes and says whether the discovery
  // file had gone by then (it waits a little for it).
  workers.recognition = spawn_desktop_worker("recognition", [&, shared_receiver] {
    while (shared_receiver->recv()) {
    }
    for (int i = 0; i < 50 && std::filesystem::exists(folder / "local-api.json"); ++i) std::this_thread::sleep_for(10ms);
    note(std::filesystem::exists(folder / "local-api.json") ? "recognition saw the file" : "recognition after the file");
  });
  workers.runtime = spawn_desktop_worker("runtime", [&] {
    note("runtime");
    throw std::runtime_error("boom");
  });
  // The restore is awaited later, once the listener has ended (the assembly's quit).
  workers.wait_until_restored = [&](std::chrono::milliseconds) { note("restore"); };
  stop_workers(workers);

  EXPECT_TRUE(workers.stop->load());
  EXPECT_FALSE(workers.api);
  EXPECT_FALSE(std::filesystem::exists(folder / "local-api.json"));
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(std::find(order.begin(), order.end(), "restore"), order.end());
  EXPECT_NE(std::find(order.begin(), order.end(), "recognition after the file"), order.end());
  EXPECT_EQ(capture.find("runtime worker panicked during shutdown").size(), 1u);
  EXPECT_TRUE(capture.find("recognition worker panicked during shutdown").empty());
  EXPECT_TRUE(capture.find("could not flush the event log before quitting").empty());
  const std::string text = support::read_file(folder / "live.ndjson");
  EXPECT_NE(text.find(R"({"kind":"api_server_stopped")"), std::string::npos) << text;
}

// The Dock-icon rule after the window closed: the settings on disk, else off, or no status item.
TEST(RefreshDockIcon, TheSavedSettingOrAMissingStatusItemShowsTheIcon) {
  support::UiLanguageGuard language;  // the tests after it keep their interface language
  struct Row {
    const char* name;
    const char* settings;  // none: no file
    bool installed;
    bool shown;
  };
  const Row rows[] = {{"on in the settings", R"({"show_dock_icon": true})", true, true},
                      {"off in the settings", R"({"show_dock_icon": false})", true, false},
                      {"off, but no status item", R"({"show_dock_icon": false})", false, true}};
  for (const auto& row : rows) {
    support::TempDir data;
    support::ScopedEnv folder("TAVRIN_APPLICATION_SUPPORT_DIR", data.path().string());
    support::write_file(data.path() / "settings.json", row.settings);
    std::vector<bool> applied;
    refresh_dock_icon(DockRule{nullptr, [&] { return row.installed; }, [&](bool shown) { applied.push_back(shown); }});
    EXPECT_EQ(applied, std::vector<bool>{row.shown}) << row.name;
  }
}

TEST(ShellWakes, CallbacksAreListedInOrderOnEveryCopyAndTwiceWhenRegisteredTwice) {
  ShellHandle handle;
  const ShellHandle copy = handle;
  int woken = 0;
  auto wake = std::make_shared<const std::function<void()>>([&] { ++woken; });
  auto other = std::make_shared<const std::function<void()>>([] {});
  handle.add_wake(wake);
  copy.add_wake(other);
  handle.add_wake(wake);
  const auto listed = copy.wake_callbacks();
  ASSERT_EQ(listed.size(), 3U);
  EXPECT_EQ(listed[0], wake);
  EXPECT_EQ(listed[1], other);
  EXPECT_EQ(listed[2], wake);
  for (const auto& callback : listed) (*callback)();
  EXPECT_EQ(woken, 2);
  EXPECT_EQ(ShellHandle{}.wake_callbacks().size(), 0U) << "a new handle has a wake list of its own";
}

}  // namespace
}  // namespace tavrin::desktop_shell::startup

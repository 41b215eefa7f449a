#include "platform/status_notifier.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <mutex>

#include "platform/png_image.hpp"

#include "support/dbus_daemon.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tray_host.hpp"

namespace platform::status_notifier {
namespace {

using namespace std::chrono_literals;

std::string item_name() { return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1"; }

MenuItem row(std::int32_t id, std::string label, std::int32_t action = -1) {
  MenuItem item;
  item.id = id;
  item.label = std::move(label);
  item.action = action;
  return item;
}

MenuItem separator(std::int32_t id) {
  MenuItem item;
  item.id = id;
  item.separator = true;
  return item;
}

Snapshot sample() {
  Snapshot snap;
  snap.icon = Icon{2, 1, {255, 1, 2, 3, 128, 4, 5, 6}};
  snap.description = "Tavrin";
  snap.rows.push_back(row(1, "a_b", 7));
  snap.rows.push_back(separator(2));
  MenuItem parent = row(3, "More");
  parent.submenu = true;
  MenuItem child = row(10, "Child", 2);
  child.tag = 42;
  parent.children.push_back(child);
  snap.rows.push_back(parent);
  MenuItem quit = row(4, "Quit", 10);
  quit.shortcut = {"Control", "q"};
  snap.rows.push_back(quit);
  MenuItem hidden = row(5, "Hidden", 3);
  hidden.visible = false;
  snap.rows.push_back(hidden);
  MenuItem disabled = row(6, "Disabled", 9);
  disabled.enabled = false;
  snap.rows.push_back(disabled);
  return snap;
}

// What the item asked of its owner, from "tavrin-tray".
struct Asked {
  std::mutex mutex;
  std::vector<std::pair<std::int32_t, std::int64_t>> clicks;
  std::vector<std::int32_t> shown;
  int activations = 0;

  Requests requests() {
    return Requests{
        [this](std::int32_t action, std::int64_t tag) {
          std::lock_guard lock(mutex);
          clicks.emplace_back(action, tag);
        },
        [this](std::int32_t id) {
          std::lock_guard lock(mutex);
          shown.push_back(id);
          return id == 0;
        },
        [this] {
          std::lock_guard lock(mutex);
          ++activations;
        },
    };
  }
  std::vector<std::pair<std::int32_t, std::int64_t>> taken_clicks() {
    std::lock_guard lock(mutex);
    return std::exchange(clicks, {});
  }
};

// The pixmap's bytes: each pixel A, R, G, B in that order, straight alpha, and nothing but zeros
// under zero alpha whatever colour the PNG kept there.
TEST(StatusNotifierIcon, PngPixelsBecomeTheTraysArgbBytes) {
  struct Row {
    const char* name;
    std::array<std::uint8_t, 4> rgba;
    std::array<std::uint8_t, 4> argb;
  };
  const Row rows[] = {
      {"opaque", {10, 20, 30, 255}, {255, 10, 20, 30}},
      {"half alpha keeps its straight colour", {190, 190, 190, 128}, {128, 190, 190, 190}},
      {"clear with a colour", {190, 190, 190, 0}, {0, 0, 0, 0}},
      {"clear and black", {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"faintest alpha keeps its colour", {255, 255, 255, 1}, {1, 255, 255, 255}},
  };
  std::vector<std::uint8_t> rgba;
  for (const auto& row : rows) rgba.insert(rgba.end(), row.rgba.begin(), row.rgba.end());
  const auto png = png::encode_rgba(static_cast<std::uint32_t>(std::size(rows)), 1, rgba);
  ASSERT_FALSE(png.empty());
  const auto icon = icon_from_png(png);
  ASSERT_TRUE(icon) << icon.error().alternate();
  EXPECT_EQ(icon->width, static_cast<std::int32_t>(std::size(rows)));
  EXPECT_EQ(icon->height, 1);
  ASSERT_EQ(icon->argb.size(), std::size(rows) * 4);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const std::array<std::uint8_t, 4> got{icon->argb[i * 4], icon->argb[i * 4 + 1], icon->argb[i * 4 + 2],
                                          icon->argb[i * 4 + 3]};
    EXPECT_EQ(got, rows[i].argb) << rows[i].name;
  }
}

class StatusNotifierBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
    daemon_.emplace();
    env_.emplace("DBUS_SESSION_BUS_ADDRESS", daemon_->address());
  }

  std::optional<support::DbusDaemon> daemon_;
  std::optional<support::ScopedEnv> env_;
};

TEST_F(StatusNotifierBus, NowhereToShowTheItemIsUnavailable) {
  {
    SCOPED_TRACE("no watcher");
    auto item = StatusNotifierItem::install("tavrin", "Tavrin", sample(), {});
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error().message(), kUnavailable);
    EXPECT_EQ(item.error().alternate(), "status item button is unavailable: no StatusNotifierWatcher on the session bus");
  }
  {
    SCOPED_TRACE("a watcher without a host");
    support::FakeStatusWatcher watcher(daemon_->address(), false);
    auto item = StatusNotifierItem::install("tavrin", "Tavrin", sample(), {});
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error().alternate(),
              "status item button is unavailable: no StatusNotifierHost is registered with the watcher");
    EXPECT_TRUE(watcher.registered().empty());
  }
  {
    SCOPED_TRACE("no session bus");
    support::TempDir empty;
    support::ScopedEnv runtime("XDG_RUNTIME_DIR", empty.path().string());
    support::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (empty.path() / "bus").string());
    auto item = StatusNotifierItem::install("tavrin", "Tavrin", sample(), {});
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error().message(), kUnavailable);
    EXPECT_TRUE(item.error().alternate().starts_with("status item button is unavailable: no session bus: "));
  }
}

TEST_F(StatusNotifierBus, RegistersAndServesTheItemAndItsMenu) {
  support::FakeStatusWatcher watcher(daemon_->address());
  Snapshot first = sample();
  first.label = " 01:02";
  auto item = StatusNotifierItem::install("tavrin", "Tavrin", first, {});
  ASSERT_TRUE(item) << item.error().alternate();
  EXPECT_EQ((*item)->bus_name(), item_name());
  EXPECT_TRUE(support::eventually([&] { return !watcher.registered().empty(); }));
  EXPECT_EQ(watcher.registered(), std::vector<std::string>{item_name()});

  support::TrayHost host(daemon_->address(), item_name());
  const std::pair<std::string, std::string> properties[] = {
      {"Category", "ApplicationStatus"}, {"Id", "tavrin"},         {"Title", "Tavrin"},
      {"Status", "Active"},              {"ItemIsMenu", "true"},   {"Menu", "<o>"},
      {"XAyatanaLabel", " 01:02"},
  };
  for (const auto& [name, value] : properties) EXPECT_EQ(host.property(name), value) << name;
  const auto pixmaps = host.icon_pixmap();
  ASSERT_EQ(pixmaps.size(), 1u);
  EXPECT_EQ(pixmaps[0].width, 2);
  EXPECT_EQ(pixmaps[0].height, 1);
  EXPECT_EQ(pixmaps[0].argb, first.icon.argb);
  EXPECT_EQ(host.tooltip(), (std::pair<std::string, std::string>{"Tavrin", "01:02"}));

  const auto [revision, root] = host.layout();
  EXPECT_EQ(root.id, 0);
  EXPECT_EQ(root["children-display"], "submenu");
  ASSERT_EQ(root.children.size(), 6u);
  EXPECT_EQ(root.children[0]["label"], "a__b");
  EXPECT_EQ(root.children[0]["visible"], "true");
  EXPECT_EQ(root.children[0]["enabled"], "true");
  EXPECT_EQ(root.children[1]["type"], "separator");
  EXPECT_EQ(root.children[1]["label"], "");
  EXPECT_EQ(root.children[2]["children-display"], "submenu");
  ASSERT_EQ(root.children[2].children.size(), 1u);
  EXPECT_EQ(root.children[2].children[0].id, 10);
  EXPECT_EQ(root.children[3]["shortcut"], "Control+q");
  EXPECT_EQ(root.children[4]["visible"], "false");
  EXPECT_EQ(root.children[5]["enabled"], "false");
  EXPECT_EQ(host.layout(3).second.children.size(), 1u);
}

TEST_F(StatusNotifierBus, ClicksOnlyReachTheOwnerForLiveCommands) {
  support::FakeStatusWatcher watcher(daemon_->address());
  Asked asked;
  auto item = StatusNotifierItem::install("tavrin", "Tavrin", sample(), asked.requests());
  ASSERT_TRUE(item) << item.error().alternate();
  support::TrayHost host(daemon_->address(), item_name());

  struct Case {
    const char* name;
    std::int32_t id;
    bool answered;
    std::vector<std::pair<std::int32_t, std::int64_t>> clicks;
  };
  const Case cases[] = {
      {"a command", 1, true, {{7, 0}}},
      {"a submenu entry keeps its tag", 10, true, {{2, 42}}},
      {"a hidden row", 5, true, {}},
      {"a disabled row", 6, true, {}},
      {"a submenu parent", 3, true, {}},
      {"a separator", 2, true, {}},
      {"an unknown id", 99, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host.click(c.id), c.answered);
    EXPECT_EQ(asked.taken_clicks(), c.clicks);
  }
  EXPECT_EQ(host.about_to_show(0), true);
  EXPECT_EQ(host.about_to_show(3), false);
  EXPECT_EQ(host.about_to_show(99), std::nullopt);
  EXPECT_TRUE(host.activate());
  std::lock_guard lock(asked.mutex);
  EXPECT_EQ(asked.shown, (std::vector<std::int32_t>{0, 3}));
  EXPECT_EQ(asked.activations, 1);
}

TEST_F(StatusNotifierBus, APublishSignalsExactlyWhatChanged) {
  support::FakeStatusWatcher watcher(daemon_->address());
  auto installed = StatusNotifierItem::install("tavrin", "Tavrin", sample(), {});
  ASSERT_TRUE(installed) << installed.error().alternate();
  StatusNotifierItem& item = **installed;
  support::TrayHost host(daemon_->address(), item_name());
  const std::uint32_t revision = host.layout().first;

  struct Case {
    const char* name;
    void (*change)(Snapshot&);
    std::vector<std::string> signals;
  };
  const Case cases[] = {
      {"the same snapshot", [](Snapshot&) {}, {}},
      {"a row hidden", [](Snapshot& s) { s.rows[0].visible = false; }, {"ItemsPropertiesUpdated 1{visible=false}"}},
      {"a label and a disabled row",
       [](Snapshot& s) {
         s.rows[0].label = "x_y";
         s.rows[3].enabled = false;
       },
       {"ItemsPropertiesUpdated 1{label=x__y} 4{enabled=false}"}},
      {"a shortcut taken away", [](Snapshot& s) { s.rows[3].shortcut.clear(); }, {"ItemsPropertiesUpdated -4{shortcut}"}},
      {"a submenu refilled",
       [](Snapshot& s) { s.rows[2].children = {row(11, "One", 2), row(12, "Two", 2)}; },
       {"LayoutUpdated " + std::to_string(revision + 1) + " 3"}},
      {"the item hidden", [](Snapshot& s) { s.status = "Passive"; }, {"NewStatus Passive"}},
      {"another icon", [](Snapshot& s) { s.icon.argb[0] = 7; }, {"NewIcon"}},
      {"a label beside the icon", [](Snapshot& s) { s.label = " 00:01"; }, {"NewToolTip", "XAyatanaNewLabel  00:01"}},
      // D-Bus would refuse the whole message; the host gets the rest of the text.
      {"a label that is not UTF-8", [](Snapshot& s) { s.rows[0].label = "bad \xff"; },
       {"ItemsPropertiesUpdated 1{label=bad \uFFFD}"}},
  };
  Snapshot current = sample();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change(current);
    item.publish(current);
    EXPECT_EQ(host.signals(c.signals.empty() ? 1000ms : support::kReadyWait), c.signals);
  }
  EXPECT_EQ(host.layout().first, revision + 1);
  EXPECT_EQ(host.layout(3).second.children.size(), 2u);
  EXPECT_EQ(host.layout().second.children.at(0)["label"], "bad \uFFFD");
  EXPECT_EQ(host.property("Status"), "Passive");
  EXPECT_EQ(host.icon_pixmap().at(0).argb[0], 7);
}

}  // namespace
}  // namespace platform::status_notifier

namespace platform::status_notifier {
namespace {

// Another D-Bus implementation (GLib's, through gdbus) reads what sd-bus wrote here.
TEST_F(StatusNotifierBus, GdbusReadsTheItemAndDrivesTheMenu) {
  const auto gdbus = support::find_program("gdbus");
  if (!gdbus) GTEST_SKIP() << "gdbus is not installed";
  support::FakeStatusWatcher watcher(daemon_->address());
  Asked asked;
  auto item = StatusNotifierItem::install("tavrin", "Tavrin", sample(), asked.requests());
  ASSERT_TRUE(item) << item.error().alternate();
  const auto call = [&](std::vector<std::string> args) {
    std::vector<std::string> all = {"call", "--address", daemon_->address(), "--dest", item_name()};
    all.insert(all.end(), args.begin(), args.end());
    support::Launch launch;
    launch.program = *gdbus;
    launch.args = std::move(all);
    const support::Outcome outcome = support::run(launch);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return outcome.out;
  };
  const std::string layout =
      call({"--object-path", "/MenuBar", "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
  EXPECT_NE(layout.find("'label': <'a__b'>"), std::string::npos) << layout;
  EXPECT_NE(layout.find("'type': <'separator'>"), std::string::npos) << layout;
  EXPECT_NE(layout.find("'shortcut': <[['Control', 'q']]>"), std::string::npos) << layout;
  EXPECT_NE(layout.find("'children-display': <'submenu'>"), std::string::npos) << layout;
  const std::string properties = call({"--object-path", "/StatusNotifierItem", "--method",
                                       "org.freedesktop.DBus.Properties.GetAll", "org.kde.StatusNotifierItem"});
  EXPECT_NE(properties.find("'Category': <'ApplicationStatus'>"), std::string::npos) << properties;
  EXPECT_NE(properties.find("'Menu': <objectpath '/MenuBar'>"), std::string::npos) << properties;
  EXPECT_NE(properties.find("'ToolTip': <('', @a(iiay) [], 'Tavrin', '')>"), std::string::npos) << properties;
  call({"--object-path", "/MenuBar", "--method", "com.canonical.dbusmenu.Event", "4", "clicked", "<0>", "0"});
  EXPECT_EQ(asked.taken_clicks(), (std::vector<std::pair<std::int32_t, std::int64_t>>{{10, 0}}));
  EXPECT_EQ(call({"--object-path", "/MenuBar", "--method", "com.canonical.dbusmenu.AboutToShow", "0"}), "(true,)\n");
  EXPECT_EQ(call({"--object-path", "/MenuBar", "--method", "com.canonical.dbusmenu.AboutToShowGroup", "[0, 3, 99]"}),
            "([0], [99])\n");
  EXPECT_EQ(call({"--object-path", "/MenuBar", "--method", "com.canonical.dbusmenu.EventGroup",
                  "[(1, 'clicked', <0>, 0), (98, 'clicked', <0>, 0)]"}),
            "([98],)\n");
  EXPECT_EQ(asked.taken_clicks(), (std::vector<std::pair<std::int32_t, std::int64_t>>{{7, 0}}));
}

}  // namespace
}  // namespace platform::status_notifier

namespace platform::status_notifier {
namespace {

TEST_F(StatusNotifierBus, AnOwnerThatThrowsLeavesTheItemServing) {
  support::FakeStatusWatcher watcher(daemon_->address());
  Requests requests;
  requests.clicked = [](std::int32_t, std::int64_t) { throw std::runtime_error("owner failed"); };
  requests.about_to_show = [](std::int32_t) -> bool { throw 7; };
  auto item = StatusNotifierItem::install("tavrin", "Tavrin", sample(), requests);
  ASSERT_TRUE(item) << item.error().alternate();
  support::TrayHost host(daemon_->address(), item_name());
  EXPECT_TRUE(host.click(1));
  EXPECT_EQ(host.about_to_show(0), false);
  EXPECT_EQ(host.layout().second.children.size(), 6u);
}

}  // namespace
}  // namespace platform::status_notifier

namespace platform::status_notifier {
namespace {

// A watcher that looks the item up before it answers the registration must find it answering.
TEST_F(StatusNotifierBus, AWatcherMayReadTheItemBeforeItAnswers) {
  support::FakeStatusWatcher watcher(daemon_->address(), true, true);
  // An install that waited for the answer would time out, the item unable to answer meanwhile.
  auto item = StatusNotifierItem::install("tavrin", "Tavrin", sample(), {});
  ASSERT_TRUE(item) << item.error().alternate();
  EXPECT_TRUE(support::eventually([&] { return !watcher.registered().empty(); }));
  EXPECT_EQ(watcher.ids_read(), std::vector<std::string>{"tavrin"});
}

}  // namespace
}  // namespace platform::status_notifier

namespace platform::status_notifier {
namespace {

// The panel restarted: its new watcher hears of the item without the app doing anything.
TEST_F(StatusNotifierBus, ANewWatcherHearsOfTheItemAgain) {
  std::optional<support::FakeStatusWatcher> watcher;
  watcher.emplace(daemon_->address());
  auto item = StatusNotifierItem::install("tavrin", "Tavrin", sample(), {});
  ASSERT_TRUE(item) << item.error().alternate();
  EXPECT_TRUE(support::eventually([&] { return !watcher->registered().empty(); }));
  watcher.reset();
  watcher.emplace(daemon_->address());
  EXPECT_TRUE(support::eventually([&] { return !watcher->registered().empty(); }));
  EXPECT_EQ(watcher->registered(), std::vector<std::string>{item_name()});
}

}  // namespace
}  // namespace platform::status_notifier

// The component playground in the running app, as a user of a development build meets it: with
// the Labs playground turned on before the start, `tavrin app` under an X server and a session bus
// of the test's own opens a story that `tavrin window story` or a `tavrin://story/…` link names on
// the window's stage, Ctrl+Shift+D toggles it, and a name the window's playground has not, or
// KIVRA_PLAYGROUND=0, is refused. What the window shows is read through its element listing.

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/dbus_daemon.hpp"
#include "support/nlohmann_json.hpp"
#include "support/process.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "support/xvfb.hpp"
#include "shared_app.hpp"
#include "tavrin_launch.hpp"
#include "screen_reader.hpp"
#include "window_shot.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// What the app stands on: its X server, session bus, data folder, Kivra's preferences and the app.
struct PlaygroundStage {
  std::optional<x11test::Xvfb> display{std::in_place, std::vector<std::string>{"-screen", "0", "1600x900x24"}};
  std::optional<support::DbusDaemon> bus;
  support::TempDir data;
  support::TempDir prefs;
  std::optional<support::Child> app;
};

// The tests that open what they show by its story's name share one app: a sanitizer build's start
// on the software GPU is much of such a test. The first of them has the app as it launched; each
// after it begins with the playground closed on the settings story, the HUD at rest and the HUD
// Lab's stage made anew (the lab keeps the demo a test before chose, whose choice again shows
// nothing). A test that fails ends the shared app, so the next starts a fresh one. The other tests
// of a fresh launch, its first entry or its closed bar, and those started with another environment
// have an app of their own.
class PlaygroundApp : public ::testing::Test {
 protected:
  PlaygroundApp()
      : own_stage_(shares_app() ? nullptr : std::make_unique<PlaygroundStage>()), stage_(shares_app() ? shared() : *own_stage_) {}
  static bool shares_app(const std::string& name) {
    static const std::set<std::string> sharing{
        "WindowStoriesLinksAndTheShortcutOpenThePlayground",
        "TheHudLabOnTheStageShowsItsDemoOnTheAppsHud",
        "AHudLabSliderRetunesTheAppsHudAndSaveKeepsIt",
        "AHudStoryShowsTheAppsHudAndHidesItAfterItsScript",
        "TheActivityPageOnATavrinWindowStageIsThePagesOwnScene",
    };
    return sharing.contains(name);
  }
  static bool shares_app() { return shares_app(::testing::UnitTest::GetInstance()->current_test_info()->name()); }
  static PlaygroundStage& shared() {
    if (!shared_) shared_ = std::make_unique<PlaygroundStage>();
    return *shared_;
  }
  // Whether a test that shares the app runs after the current one.
  static bool shared_test_follows() { return ::shared_test_follows(shares_app); }
  static void TearDownTestSuite() { shared_.reset(); }
  void TearDown() override {
    if (!shares_app() || !shared_) return;
    const bool follows = shared_test_follows();
    // The last test to share the app quits it as each test of an app of its own does.
    if (!HasFailure() && app_ && !follows) quit_app();
    if (HasFailure() || !follows) shared_.reset();
  }

  void SetUp() override {
#ifndef TAVRIN_DEVELOPER_CHANNEL
    GTEST_SKIP() << "not a development build: the playground is not offered";
#endif
    if (!display_->ok()) GTEST_SKIP() << display_->why();
    if (!x11test::have("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
    // A shared app runs on from the test before: its folders and bus are set up.
    if (app_) return;
    bus_.emplace();
    fs::create_directories(data_ / "run");
    fs::permissions(data_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    support::write_file(data_ / "settings.json", R"({"language_detection": false, "ui_language": "en"})");
    support::write_file(data_ / "onboarding-complete", "");
  }
  support::Launch launch(std::vector<std::string> args) const {
    auto l = tavrin_launch(data_.path(), std::move(args));
    l.env["XDG_RUNTIME_DIR"] = (data_ / "run").string();
    l.env["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
    l.env["KIVRA_PREFS_DIR"] = prefs_.path().string();
    for (const auto& [name, value] : env_) l.env[name] = value;
    return l;
  }
  support::Outcome tavrin(std::vector<std::string> args) { return support::run(launch(std::move(args))); }
  // The app running on from a test before, left on the settings story with the HUD at rest, the
  // HUD Lab's stage made anew and the playground closed, or a fresh one.
  void start() {
    if (app_) {
      ASSERT_TRUE(app_->running()) << process_log();
      // Replayed, the lab's stage is made again as a first visit makes it.
      const auto lab = tavrin({"window", "story", "linux-hud-lab", "--play"});
      ASSERT_EQ(lab.status, 0) << lab.out << lab.err;
      const auto story = tavrin({"window", "story", "linux-settings"});
      ASSERT_EQ(story.status, 0) << story.out << story.err;
      ASSERT_TRUE(eventually_shows("playground-stage-")) << listing_text();
      ASSERT_TRUE(paced([&] {
        std::string out;
        return x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^tavrin-hud$"}, &out) != 0 || out.empty();
      }, 30s)) << "the HUD stays up" << process_log();
      // Closed, as a fresh start shows it.
      ASSERT_TRUE(support::eventually([&] {
        key("ctrl+shift+d");
        return support::eventually([&] { return elements() && !shows("playground-stage-"); }, 3s);
      }, 30s)) << listing_text();
      return;
    }
    app_.emplace(launch({"app"}));
    ASSERT_TRUE(support::eventually([&] { return process_log().find("desktop event loop running") != std::string::npos; },
                                    60s))
        << app_->err_so_far() << process_log();
  }
  // The Labs playground turned on before the start; an app running on from a test before has it.
  void playground_on() {
    if (app_) return;
    const auto on = tavrin({"labs", "on", "playground"});
    ASSERT_EQ(on.status, 0) << on.err;
  }
  // Quits the app and waits for its end; a shared app is quit by the last test that shares it.
  void quit() {
    if (!shares_app()) quit_app();
  }
  void quit_app() {
    const auto quit = tavrin({"quit"});
    EXPECT_EQ(quit.status, 0) << quit.err;
    EXPECT_EQ(app_->wait(30s).status, 0);
    app_.reset();
  }
  std::string process_log() const {
    std::error_code error;
    if (!fs::exists(data_ / "logs" / "process.log", error)) return "";
    return support::read_file(data_ / "logs" / "process.log");
  }
  std::optional<std::string> window() const {
    std::string out;
    if (x11test::run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(app_->pid()), "--name", "^Tavrin$"},
                     &out) != 0 ||
        out.empty()) {
      return std::nullopt;
    }
    return out.substr(0, out.find('\n'));
  }
  // The window's element listing through the developer channel; none while it gives none.
  std::optional<nlohmann::json> elements() const {
    std::error_code error;
    if (!fs::exists(data_ / "local-api.json", error)) return std::nullopt;
    const auto document = nlohmann::json::parse(support::read_file(data_ / "local-api.json"), nullptr, false);
    if (!document.is_object() || !document.contains("token") || !document.contains("port")) return std::nullopt;
    const std::string body = R"({"command":"elements"})";
    const std::string request = "POST /dev/control HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                document["token"].get<std::string>() +
                                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    auto parsed = nlohmann::json::parse(
        support::body_of(support::raw_exchange(document["port"].get<std::uint16_t>(), request, 30s)), nullptr, false);
    if (!parsed.is_object() || parsed.value("status", "") != "elements") return std::nullopt;
    return parsed;
  }
  // Whether the listing has an element whose key starts with `key` and, when given, one whose text
  // holds `text`.
  bool shows(const std::string& key, const std::optional<std::string>& text = std::nullopt) const {
    const auto listing = elements();
    if (!listing) return false;
    bool keyed = false;
    bool texted = !text;
    for (const auto& e : listing->value("elements", nlohmann::json::array())) {
      if (!e.is_object()) continue;
      keyed = keyed || e.value("key", "").starts_with(key);
      texted = texted || e.value("text", "").find(*text) != std::string::npos;
    }
    return keyed && texted;
  }
  // Waits as support::eventually does, asking ten times a second: the HUD's mapping is asked by a
  // program of its own and a round trip to the X server each time, through seconds of a story's
  // script, and what waits on it is a beat or a story's end, never a moment.
  template <class F>
  static bool paced(F condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return condition();
  }
  bool eventually_shows(const std::string& key, const std::optional<std::string>& text = std::nullopt) const {
    return support::eventually([&] { return shows(key, text); }, 30s);
  }
  std::string listing_text() const { return elements().value_or(nlohmann::json()).dump().substr(0, 4000); }
  // The listed elements whose key starts with `prefix`.
  std::vector<nlohmann::json> keyed(const std::string& prefix) const {
    std::vector<nlohmann::json> out;
    const auto listing = elements();
    if (!listing) return out;
    for (const auto& e : listing->value("elements", nlohmann::json::array())) {
      if (e.is_object() && e.value("key", "").starts_with(prefix)) out.push_back(e);
    }
    return out;
  }
  void focus() const {
    if (const auto id = window()) x11test::run({"xdotool", "windowfocus", "--sync", *id});
  }
  void key(const std::string& name) const {
    focus();
    x11test::run({"xdotool", "key", "--delay", "100", name});
    std::this_thread::sleep_for(300ms);
  }
  // Kivra's preferences file under the test's KIVRA_PREFS_DIR, parsed; null while there is none.
  nlohmann::json prefs() const {
    std::error_code error;
    if (!fs::exists(prefs_ / "tavrin" / "prefs.json", error)) return nullptr;
    return nlohmann::json::parse(support::read_file(prefs_ / "tavrin" / "prefs.json"), nullptr, false);
  }

  static inline std::unique_ptr<PlaygroundStage> shared_;
  std::unique_ptr<PlaygroundStage> own_stage_;
  PlaygroundStage& stage_;
  std::optional<x11test::Xvfb>& display_ = stage_.display;
  std::optional<support::DbusDaemon>& bus_ = stage_.bus;
  support::TempDir& data_ = stage_.data;
  support::TempDir& prefs_ = stage_.prefs;
  std::map<std::string, std::string> env_;
  std::optional<support::Child>& app_ = stage_.app;
};

// The open playground on screen and from the keyboard: the closed bar under the window, the three
// panels with the grouped list and the side column, the filter, Left through the groups, the
// sidebar's edge and its saved width, and Escape back to the closed bar.
TEST_F(PlaygroundApp, TheOpenPlaygroundIsBrowsedFromTheKeyboard) {
  playground_on();
  if (HasFatalFailure()) return;
  start();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(eventually_shows("playground-open", "146 stories \u00B7 Ctrl+Shift+D")) << listing_text();

  EXPECT_TRUE(support::eventually([&] {
    key("ctrl+shift+d");
    return support::eventually([&] { return shows("playground-back"); }, 3s);
  }, 30s)) << listing_text();
  EXPECT_TRUE(support::eventually([&] { return keyed("playground-item-").size() == 146U; }, 30s)) << keyed("playground-item-").size();
  EXPECT_EQ(keyed("playground-group-").size(), 21U);
  // The listing gives each keyed element the texts under it, joined.
  std::vector<std::string> top;
  for (const auto& header : keyed("playground-group-")) {
    const std::string k = header.value("key", "");
    if (k.find('-', std::string("playground-group-").size()) == std::string::npos) top.push_back(header.value("text", ""));
  }
  EXPECT_EQ(top, (std::vector<std::string>{"Prototypes 19", "Window 99", "Linux & Windows 27", "Scenes 1"}));
  EXPECT_TRUE(eventually_shows("playground-title", "Prototypes \u203A Meetings Live notes")) << listing_text();
  EXPECT_TRUE(shows("playground-variant-0", "1 Notes open"));
  EXPECT_TRUE(shows("playground-variant-1", "2 Notes hidden"));

  // "/" and a filter, then Return: the Activity page on the stage.
  key("slash");
  focus();
  x11test::run({"xdotool", "type", "--delay", "80", "activity"});
  key("Return");
  EXPECT_TRUE(support::eventually([&] { return keyed("playground-item-").size() == 1U; }, 30s)) << listing_text();
  EXPECT_EQ(keyed("playground-group-").size(), 2U);
  EXPECT_TRUE(eventually_shows("playground-stage-", "Send the notes to Maria")) << listing_text();
  const std::string activity = keyed("playground-item-").at(0).value("key", "");

  // The filter emptied and left, Left walks up from the entry: its group, collapsed, the parent.
  key("slash");
  key("Escape");
  key("Escape");
  EXPECT_TRUE(support::eventually([&] { return keyed("playground-item-").size() == 146U; }, 30s));
  key("Left");
  key("Left");
  EXPECT_TRUE(support::eventually([&] { return keyed(activity).empty(); }, 30s)) << "Window/Activity collapsed";
  key("Left");  // the cursor on Window
  key("Left");  // collapses it
  EXPECT_TRUE(support::eventually([&] { return keyed("playground-group-").size() == 8U; }, 30s)) << "Window collapsed";

  // The sidebar's edge dragged right by 40 points keeps the width in Kivra's preferences; a double
  // click gives the default back and drops it.
  const auto id = window();
  ASSERT_TRUE(id);
  x11test::run({"xdotool", "mousemove", "--window", *id, "200", "400", "mousedown", "1"});
  for (int x = 205; x <= 240; x += 5) x11test::run({"xdotool", "mousemove", "--window", *id, std::to_string(x), "400"});
  x11test::run({"xdotool", "mouseup", "1"});
  EXPECT_TRUE(support::eventually([&] {
    const auto p = prefs();
    return p.is_object() && p.value("playground_sidebar_w", 0.0) == 240.0;
  }, 30s)) << prefs().dump();
  EXPECT_TRUE(support::eventually([&] {
    x11test::run({"xdotool", "mousemove", "--window", *id, "240", "400", "click", "--repeat", "2", "--delay", "40", "1"});
    return support::eventually([&] {
      const auto p = prefs();
      return p.is_object() && !p.contains("playground_sidebar_w");
    }, 3s);
  }, 30s)) << prefs().dump();

  // Escape three times from the filter: emptied, left, closed.
  key("slash");
  focus();
  x11test::run({"xdotool", "type", "--delay", "80", "hud"});
  key("Escape");
  key("Escape");
  key("Escape");
  EXPECT_TRUE(eventually_shows("playground-open", "146 stories")) << listing_text();
  EXPECT_FALSE(shows("playground-back"));
  quit();
}

// After a fresh launch the playground opens on its first entry, the live notes story, which plays
// at once; Tab and "2" choose its second variant on a new stage; from the list five "j" reach the
// HUD's processing story, which shows the app's HUD.
TEST_F(PlaygroundApp, TheFirstEntryPlaysAndTheKeysChooseItsVariantAndTheNextEntries) {
  playground_on();
  if (HasFatalFailure()) return;
  start();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually([&] {
    key("ctrl+shift+d");
    return support::eventually([&] { return shows("playground-stage-", "Lantern onboarding"); }, 10s);
  }, 30s)) << listing_text();
  const auto stage_key = [&] {
    for (const auto& e : keyed("playground-stage-")) {
      const std::string k = e.value("key", "");
      if (k.size() > 17 && std::isdigit(static_cast<unsigned char>(k[17])) != 0) return k;
    }
    return std::string();
  };
  // "r" replays the story: a new stage, which shows the first topic again.
  const std::string played = stage_key();
  key("r");
  EXPECT_TRUE(support::eventually([&] { return stage_key() != played || !shows("playground-stage-", "Lantern onboarding"); }, 10s))
      << "the story left";
  EXPECT_TRUE(support::eventually([&] { return shows("playground-stage-", "Lantern onboarding"); }, 10s)) << listing_text();
  const std::string first = stage_key();
  key("Tab");
  key("2");
  EXPECT_TRUE(support::eventually([&] { return !stage_key().empty() && stage_key() != first; }, 30s)) << "a new stage";
  key("Escape");
  for (int i = 0; i < 5; ++i) key("j");
  const auto hud = [&] {
    std::string out;
    return x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^tavrin-hud$"}, &out) == 0 && !out.empty();
  };
  EXPECT_TRUE(eventually_shows("playground-title", "Prototypes \u203A HUD Processing")) << listing_text();
  EXPECT_TRUE(paced(hud, 30s)) << process_log();
  // The story's script ends with the HUD hidden, 25 s after it showed at the latest.
  EXPECT_TRUE(paced([&] { return !hud(); }, 25s)) << process_log();
  quit();
}

// Walking the HUD's stories with "j" hands the app's HUD from one story to the next; once the
// walk has left them, or the playground is closed, the HUD window is unmapped and stays so, even
// while the main window covers it.
TEST_F(PlaygroundApp, WalkingPastTheHudStoriesLeavesTheHudUnmapped) {
  playground_on();
  if (HasFatalFailure()) return;
  start();
  if (HasFatalFailure()) return;
  // Mapped as the X server sees it: the search for viewable windows, and the window's map state.
  const auto hud = [&] {
    std::string out;
    if (x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^tavrin-hud$"}, &out) == 0 && !out.empty()) return true;
    out.clear();
    return x11test::run({"xwininfo", "-name", "tavrin-hud"}, &out) == 0 && out.find("IsViewable") != std::string::npos;
  };
  const auto title = [&] {
    const auto t = keyed("playground-title");
    return t.empty() ? std::string() : t.front().value("text", "");
  };
  // Stays unmapped for a while: a late show of a story already left would map it again.
  const auto stays_unmapped = [&](std::chrono::seconds settle) {
    if (!paced([&] { return !hud(); }, 30s)) return false;
    const auto end = std::chrono::steady_clock::now() + settle;
    while (std::chrono::steady_clock::now() < end) {
      if (hud()) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  };
  EXPECT_TRUE(support::eventually([&] {
    key("ctrl+shift+d");
    return support::eventually([&] { return shows("playground-stage-", "Lantern onboarding"); }, 10s);
  }, 30s)) << listing_text();

  // "j" from the first entry through the six HUD stories and one past them, a step every 0.6 s:
  // each story's recording beat shows the HUD and leaving it sends the HUD to rest. The steps
  // leave the HUD window reported covered on this display, so its own fade draws no frames.
  const std::string in_hud = "Prototypes \u203A HUD";
  bool seen = false;
  for (int i = 0; i < 7; ++i) {
    focus();
    x11test::run({"xdotool", "key", "j"});
    std::this_thread::sleep_for(600ms);
    seen = seen || (title().starts_with(in_hud) && hud());
  }
  EXPECT_TRUE(seen) << "the HUD stories showed the HUD";
  ASSERT_TRUE(support::eventually([&] { return !title().empty() && !title().starts_with(in_hud); }, 30s)) << title();
  EXPECT_TRUE(stays_unmapped(5s)) << title() << process_log();

  // Back on a HUD story, replayed, and the playground closed mid-script: the HUD goes as well.
  key("k");
  key("k");
  ASSERT_TRUE(support::eventually([&] { return title().starts_with(in_hud + " Processing"); }, 30s)) << title();
  key("r");
  EXPECT_TRUE(paced(hud, 30s)) << title();
  EXPECT_TRUE(support::eventually([&] {
    key("ctrl+shift+d");
    return support::eventually([&] { return elements() && !shows("playground-stage-"); }, 3s);
  }, 30s)) << listing_text();
  EXPECT_TRUE(stays_unmapped(5s)) << process_log();
  quit();
}

// The playground's pictures against goldens under tests/e2e/golden, as the other window tests
// compare them (at most 0.5 % of the pixels off by more than 8/255 in a channel): the main window
// with the closed bar, before the playground opens and after Escape closes it from the filter; open,
// the sidebar and the side column (the playing stage is left out). TAVRIN_GOLDEN_OUT names a
// folder that receives each picture taken under its golden's name.
TEST_F(PlaygroundApp, TheClosedBarTheSidebarAndTheSideColumnMatchTheirGoldens) {
  if (!x11test::have("import") || !x11test::have("convert") || !x11test::have("xwininfo")) {
    GTEST_SKIP() << "ImageMagick or xwininfo is missing";
  }
  playground_on();
  if (HasFatalFailure()) return;
  start();
  if (HasFatalFailure()) return;
  const auto id = window();
  ASSERT_TRUE(id);
  x11test::run({"xdotool", "windowmove", "--sync", *id, "0", "0"});
  // The pointer off the window: no row or button is hovered.
  x11test::run({"xdotool", "mousemove", "1590", "890"});
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  {
    std::string out;
    ASSERT_EQ(x11test::run({"xwininfo", "-id", *id}, &out), 0);
    const auto number_after = [&](const std::string& label) {
      const auto at = out.find(label);
      return at == std::string::npos ? 0U : static_cast<std::uint32_t>(std::atoi(out.c_str() + at + label.size()));
    };
    width = number_after("Width: ");
    height = number_after("Height: ");
  }
  ASSERT_GT(width, 464U + 100U);
  ASSERT_GT(height, 100U);
  // A region of the window: x, y, width, height.
  using Region = std::array<std::uint32_t, 4>;
  const Region whole{0, 0, width, height};
  const auto crop = [](const window_shot::Shot& shot, const Region& r) {
    window_shot::Shot out{r[2], r[3], {}};
    for (std::uint32_t y = r[1]; y < r[1] + r[3]; ++y) out.rgb += shot.rgb.substr((std::size_t{y} * shot.width + r[0]) * 3, std::size_t{r[2]} * 3);
    return out;
  };
  // The region once two window pictures a second apart agree in it, against its golden.
  const auto expect_like = [&](const std::string& golden_name, const Region& r) {
    std::optional<window_shot::Shot> shot;
    EXPECT_TRUE(support::eventually([&] {
      const auto first = window_shot::rgb_of({"import", "-window", *id}, data_.path(), width, height);
      std::this_thread::sleep_for(1s);
      const auto second = window_shot::rgb_of({"import", "-window", *id}, data_.path(), width, height);
      if (!first || !second || crop(*first, r).rgb != crop(*second, r).rgb) return false;
      shot = crop(*second, r);
      return true;
    }, 60s)) << golden_name << " never settled";
    if (!shot) return;
    if (const char* keep = std::getenv("TAVRIN_GOLDEN_OUT")) {
      x11test::run({"import", "-window", *id, "-crop",
                    std::to_string(r[2]) + "x" + std::to_string(r[3]) + "+" + std::to_string(r[0]) + "+" + std::to_string(r[1]),
                    "+repage", "png:" + (fs::path(keep) / golden_name).string()},
                   nullptr, {}, 30s);
    }
    const auto golden = window_shot::rgb_of({"convert", support::in_tree("tests/e2e/golden/" + golden_name).string()},
                                            data_.path(), r[2], r[3]);
    ASSERT_TRUE(golden) << golden_name << " is " << r[2] << " x " << r[3];
    EXPECT_LE(window_shot::pixels_off(*shot, *golden, 8), std::size_t{r[2]} * r[3] / 200)
        << golden_name << ": pixels off the golden by more than 8/255";
  };

  ASSERT_TRUE(eventually_shows("playground-open", "stories \u00B7 Ctrl+Shift+D")) << listing_text();
  expect_like("playground-closed-bar.png", whole);

  EXPECT_TRUE(support::eventually([&] {
    key("ctrl+shift+d");
    return support::eventually([&] { return shows("playground-stage-", "Lantern onboarding"); }, 10s);
  }, 30s)) << listing_text();
  ASSERT_TRUE(eventually_shows("playground-title", "Prototypes \u203A Meetings Live notes")) << listing_text();
  x11test::run({"xdotool", "mousemove", "1590", "890"});
  expect_like("playground-sidebar.png", Region{0, 0, 200, height});
  expect_like("playground-side-column.png", Region{width - 264, 0, 264, height});

  // Escape three times from a filter (emptied, left, closed): the closed bar is back as it was.
  key("slash");
  focus();
  x11test::run({"xdotool", "type", "--delay", "80", "hud"});
  key("Escape");
  key("Escape");
  key("Escape");
  ASSERT_TRUE(support::eventually([&] { return shows("playground-open") && !shows("playground-back"); }, 30s)) << listing_text();
  expect_like("playground-closed-bar.png", whole);
  quit();
}

// The first test on the shared app, which meets it as it launched: the shortcut opens the
// playground at its first entry.
TEST_F(PlaygroundApp, WindowStoriesLinksAndTheShortcutOpenThePlayground) {
  playground_on();
  if (HasFatalFailure()) return;
  start();
  if (HasFatalFailure()) return;

  const auto focus = [&] {
    if (const auto id = window()) x11test::run({"xdotool", "windowfocus", "--sync", *id});
  };
  // Ctrl+Shift+D, the View row's shortcut, opens the playground at its first entry, the live
  // notes story, and closes it again.
  EXPECT_TRUE(support::eventually([&] {
    focus();
    x11test::run({"xdotool", "key", "ctrl+shift+d"});
    return support::eventually([&] { return shows("playground-stage-", "Zoom call"); }, 3s);
  }, 30s)) << listing_text() << process_log();
  EXPECT_TRUE(support::eventually([&] {
    focus();
    x11test::run({"xdotool", "key", "ctrl+shift+d"});
    return support::eventually([&] { return elements() && !shows("playground-stage-"); }, 3s);
  }, 30s)) << listing_text();

  // A story id of the window's table opens its story, and the reply names its path.
  const auto story = tavrin({"window", "story", "linux-activity"});
  EXPECT_EQ(story.status, 0) << story.err;
  EXPECT_EQ(story.out, "Opened the playground at Window/Activity/Activity\n") << story.err;
  EXPECT_TRUE(eventually_shows("playground-stage-", "Send the notes to Maria")) << listing_text() << process_log();

  // A name no entry has is refused, naming it; the window stays open.
  const auto nope = tavrin({"window", "story", "nope"});
  EXPECT_EQ(nope.status, 1);
  EXPECT_NE((nope.out + nope.err).find("\"nope\""), std::string::npos) << nope.out << nope.err;
  EXPECT_TRUE(window().has_value());

  // The shortcut closes it and opens it again where it was.
  EXPECT_TRUE(support::eventually([&] {
    focus();
    x11test::run({"xdotool", "key", "ctrl+shift+d"});
    return support::eventually([&] { return elements() && !shows("playground-stage-"); }, 3s);
  }, 30s)) << listing_text();
  EXPECT_TRUE(support::eventually([&] {
    focus();
    x11test::run({"xdotool", "key", "ctrl+shift+d"});
    return support::eventually([&] { return shows("playground-stage-", "Send the notes to Maria"); }, 3s);
  }, 30s)) << listing_text();

  // A story link handed over by a second launch opens its story.
  const auto link = tavrin({"app", "tavrin://story/linux-settings"});
  EXPECT_EQ(link.status, 0) << link.err;
  EXPECT_TRUE(support::eventually([&] { return process_log().find("opened a playground story") != std::string::npos; }, 30s))
      << process_log();
  EXPECT_TRUE(support::eventually([&] { return shows("playground-stage-") && !shows("playground-stage-", "Send the notes to Maria"); },
                                  30s))
      << listing_text();
  quit();
}

// The HUD Lab on the stage drives the app's own HUD: its "Processing" demo shows the processing
// plate on tavrin-hud, and another entry sends the HUD back to rest.
TEST_F(PlaygroundApp, TheHudLabOnTheStageShowsItsDemoOnTheAppsHud) {
  playground_on();
  if (HasFatalFailure()) return;
  start();
  if (HasFatalFailure()) return;
  const auto hud = [&] {
    std::string out;
    return x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^tavrin-hud$"}, &out) == 0 && !out.empty();
  };
  // A window wide enough for the lab's choices on the stage.
  const auto id = window();
  ASSERT_TRUE(id);
  x11test::run({"xdotool", "windowmove", "--sync", *id, "0", "0"});
  x11test::run({"xdotool", "windowsize", "--sync", *id, "1460", "800"});
  const auto story = tavrin({"window", "story", "linux-hud-lab"});
  ASSERT_EQ(story.status, 0) << story.err;
  // The lab's "Processing" demo choice, once it lies within the stage's box.
  const auto centre = [](const nlohmann::json& e) {
    const auto r = e["rect"];
    return std::pair{r[0].get<double>() + r[2].get<double>() / 2, r[1].get<double>() + r[3].get<double>() / 2};
  };
  std::optional<std::pair<double, double>> at;
  EXPECT_TRUE(support::eventually([&] {
    std::optional<nlohmann::json> box;
    for (const auto& e : keyed("playground-stage-")) {
      const std::string k = e.value("key", "");
      if (k.size() > 17 && std::isdigit(static_cast<unsigned char>(k[17])) != 0) box = e["rect"];
    }
    if (!box) return false;
    for (const auto& e : keyed("segment")) {
      if (e.value("role", "") != "radio" || e.value("text", "") != "Processing") continue;
      const auto [x, y] = centre(e);
      if (x > (*box)[0].get<double>() && x < (*box)[0].get<double>() + (*box)[2].get<double>() && y < (*box)[3].get<double>()) {
        at = std::pair{x, y};
        return true;
      }
    }
    return false;
  }, 30s)) << listing_text();
  ASSERT_TRUE(at);
  EXPECT_FALSE(hud());
  x11test::run({"xdotool", "mousemove", "--window", *id, std::to_string(static_cast<int>(at->first)),
                std::to_string(static_cast<int>(at->second)), "click", "1"});
  EXPECT_TRUE(paced(hud, 30s)) << process_log();
  ASSERT_EQ(tavrin({"window", "story", "linux-settings"}).status, 0);
  EXPECT_TRUE(paced([&] { return !hud(); }, 30s)) << process_log();
  quit();
}

// A slider of the HUD Lab on the stage retunes the app's own HUD as it is dragged: the processing
// plate widens past where it ended, on tavrin-hud's own pixels; Save keeps the dragged value in
// "dot-scope.json" in the app data folder.
TEST_F(PlaygroundApp, AHudLabSliderRetunesTheAppsHudAndSaveKeepsIt) {
  if (!x11test::have("import") || !x11test::have("xwininfo")) GTEST_SKIP() << "ImageMagick's import or xwininfo is missing";
  playground_on();
  if (HasFatalFailure()) return;
  start();
  if (HasFatalFailure()) return;
  const auto id = window();
  ASSERT_TRUE(id);
  x11test::run({"xdotool", "windowmove", "--sync", *id, "0", "0"});
  x11test::run({"xdotool", "windowsize", "--sync", *id, "1460", "800"});
  ASSERT_EQ(tavrin({"window", "story", "linux-hud-lab"}).status, 0);
  // The stage's box, and the centre of the first listed element that `pick` accepts inside it.
  const auto stage_box = [&]() -> std::optional<nlohmann::json> {
    for (const auto& e : keyed("playground-stage-")) {
      const std::string k = e.value("key", "");
      if (k.size() > 17 && std::isdigit(static_cast<unsigned char>(k[17])) != 0) return e["rect"];
    }
    return std::nullopt;
  };
  const auto inside = [&](const std::function<bool(const nlohmann::json&)>& pick) -> std::optional<nlohmann::json> {
    const auto box = stage_box();
    const auto listing = elements();
    if (!box || !listing) return std::nullopt;
    const double bx = (*box)[0].get<double>(), by = (*box)[1].get<double>();
    const double bw = (*box)[2].get<double>(), bh = (*box)[3].get<double>();
    for (const auto& e : listing->value("elements", nlohmann::json::array())) {
      if (!e.is_object() || !pick(e)) continue;
      const auto r = e["rect"];
      const double x = r[0].get<double>(), y = r[1].get<double>(), w = r[2].get<double>(), h = r[3].get<double>();
      if (x >= bx && x + w <= bx + bw && y >= by && y + h <= by + bh) return r;
    }
    return std::nullopt;
  };
  const auto click_at = [&](double x, double y) {
    x11test::run({"xdotool", "mousemove", "--window", *id, std::to_string(static_cast<int>(x)), std::to_string(static_cast<int>(y)),
                  "click", "1"});
  };
  std::optional<nlohmann::json> processing;
  ASSERT_TRUE(support::eventually([&] {
    processing = inside([](const nlohmann::json& e) { return e.value("role", "") == "radio" && e.value("text", "") == "Processing"; });
    return processing.has_value();
  }, 30s)) << listing_text();
  click_at((*processing)[0].get<double>() + (*processing)[2].get<double>() / 2,
           (*processing)[1].get<double>() + (*processing)[3].get<double>() / 2);
  std::string hud_id;
  ASSERT_TRUE(paced([&] {
    std::string out;
    if (x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^tavrin-hud$"}, &out) != 0 || out.empty()) return false;
    hud_id = out.substr(0, out.find('\n'));
    return true;
  }, 30s)) << process_log();

  // The "Processing width" slider's track, scrolled into the lab's scroll area when it lies
  // below what the area shows.
  const auto track_pick = [](const nlohmann::json& e) {
    return e.value("key", "") == "track" && e.value("key_path", "").find("dot-processing-width") != std::string::npos;
  };
  std::optional<nlohmann::json> track;
  ASSERT_TRUE(support::eventually([&] {
    track = inside(track_pick);
    const auto area = keyed("hud-lab-scroll");
    if (track && !area.empty()) {
      const auto a = area.front()["rect"];
      const double bottom = a[1].get<double>() + a[3].get<double>() - 24;
      if ((*track)[1].get<double>() >= a[1].get<double>() && (*track)[1].get<double>() + (*track)[3].get<double>() <= bottom) return true;
    }
    if (!area.empty()) {
      // The wheel over the area's empty right side, beside the sliders.
      const auto a = area.front()["rect"];
      x11test::run({"xdotool", "mousemove", "--window", *id, std::to_string(static_cast<int>(a[0].get<double>() + a[2].get<double>() - 60)),
                    std::to_string(static_cast<int>(a[1].get<double>() + a[3].get<double>() / 2)), "click", "5"});
    }
    std::this_thread::sleep_for(300ms);
    return false;
  }, 60s)) << listing_text();

  // The screen's picture, and how many pixels of the HUD window's right end (past the default
  // plate's 76 points, centred in the window) differ between two pictures. The window may reach
  // above the screen's top edge: only its part on the screen counts.
  int hud_x = 0, hud_y = 0, hud_w = 0, hud_h = 0;
  {
    std::string out;
    ASSERT_EQ(x11test::run({"xwininfo", "-id", hud_id}, &out), 0);
    const auto number_after = [&](const std::string& label) {
      const auto at = out.find(label);
      return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + label.size());
    };
    hud_x = number_after("Absolute upper-left X: ");
    hud_y = number_after("Absolute upper-left Y: ");
    hud_w = number_after("Width: ");
    hud_h = number_after("Height: ");
  }
  ASSERT_GT(hud_w, 200) << hud_id;
  ASSERT_GT(hud_y + hud_h, 20) << hud_id;
  const auto screen_shot = [&] { return window_shot::rgb_of({"import", "-window", "root"}, data_.path(), 1600, 900); };
  const auto right_end_changes = [&](const window_shot::Shot& a, const window_shot::Shot& b) {
    int changed = 0;
    for (int y = std::max(hud_y, 0); y < std::min(hud_y + hud_h, 900); ++y) {
      for (int x = std::max(hud_x + hud_w * 7 / 10, 0); x < std::min(hud_x + hud_w - 8, 1600); ++x) {
        const auto p = a.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
        const auto q = b.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
        if (std::abs(p[0] - q[0]) > 24 || std::abs(p[1] - q[1]) > 24 || std::abs(p[2] - q[2]) > 24) ++changed;
      }
    }
    return changed;
  };
  std::this_thread::sleep_for(1s);  // the plate settled at its width
  const auto before = screen_shot();
  std::this_thread::sleep_for(500ms);
  const auto again = screen_shot();
  ASSERT_TRUE(before && again);
  EXPECT_LT(right_end_changes(*before, *again), 20) << "the right end is still while nothing changes";

  // Dragged from the knob's place to the track's right end, and held there.
  const auto& r = *track;
  const double y = r[1].get<double>() + r[3].get<double>() / 2;
  const double x0 = r[0].get<double>() + r[2].get<double>() * 0.2;
  const double x1 = r[0].get<double>() + r[2].get<double>() - 2;
  x11test::run({"xdotool", "mousemove", "--window", *id, std::to_string(static_cast<int>(x0)), std::to_string(static_cast<int>(y)),
                "mousedown", "1"});
  for (int i = 1; i <= 10; ++i) {
    x11test::run({"xdotool", "mousemove", "--window", *id, std::to_string(static_cast<int>(x0 + (x1 - x0) * i / 10)),
                  std::to_string(static_cast<int>(y))});
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(support::eventually([&] {
    const auto during = screen_shot();
    return during && right_end_changes(*before, *during) > 200;
  }, 30s)) << "the HUD's right end did not change while the drag lasted";
  x11test::run({"xdotool", "mouseup", "1"});

  // Save writes the dragged tuning.
  std::optional<nlohmann::json> save;
  ASSERT_TRUE(support::eventually([&] {
    save = inside([](const nlohmann::json& e) { return e.value("key", "") == "dot-scope-save"; });
    return save.has_value();
  }, 30s)) << listing_text();
  click_at((*save)[0].get<double>() + (*save)[2].get<double>() / 2, (*save)[1].get<double>() + (*save)[3].get<double>() / 2);
  const fs::path saved = data_ / "dot-scope.json";
  EXPECT_TRUE(support::eventually([&] {
    std::error_code error;
    if (!fs::exists(saved, error)) return false;
    const auto document = nlohmann::json::parse(support::read_file(saved), nullptr, false);
    return document.is_object() && document.value("processing_width", 0.0) > 200.0;
  }, 30s)) << (fs::exists(saved) ? support::read_file(saved) : std::string("no dot-scope.json"));
  quit();
}

// A HUD story drives the running app's own HUD: the processing story shows it at once and hides it
// after its done beat, on the playground's clock.
TEST_F(PlaygroundApp, AHudStoryShowsTheAppsHudAndHidesItAfterItsScript) {
  playground_on();
  if (HasFatalFailure()) return;
  start();
  if (HasFatalFailure()) return;
  const auto hud = [&] {
    std::string out;
    return x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^tavrin-hud$"}, &out) == 0 && !out.empty();
  };
  const auto story = tavrin({"window", "story", "prototypes-hud-processing"});
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(story.status, 0) << story.err;
  EXPECT_EQ(story.out, "Opened the playground at Prototypes/HUD/Processing\n");
  EXPECT_TRUE(paced(hud, 30s)) << process_log();
  EXPECT_TRUE(paced([&] { return !hud(); }, 40s)) << process_log();
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 12s) << "hidden only after the done beat";

  // Played again and left mid-script for another story, it sends the HUD back to rest at once.
  ASSERT_EQ(tavrin({"window", "story", "prototypes-hud-processing", "--play"}).status, 0);
  ASSERT_TRUE(paced(hud, 30s)) << process_log();
  const auto left = std::chrono::steady_clock::now();
  ASSERT_EQ(tavrin({"window", "story", "linux-settings"}).status, 0);
  EXPECT_TRUE(paced([&] { return !hud(); }, 30s)) << process_log();
  EXPECT_LT(std::chrono::steady_clock::now() - left, 10s) << "not left for the script's own hide";
  quit();
}

// The Activity page on a stage the size of the app's own window: chosen from the stage-size menu,
// the stage box takes the preset's solid outline, and what it holds is the picture the headless
// run gives of the page's own scene at that size.
TEST_F(PlaygroundApp, TheActivityPageOnATavrinWindowStageIsThePagesOwnScene) {
  if (!x11test::have("import") || !x11test::have("convert")) GTEST_SKIP() << "ImageMagick is missing";
  playground_on();
  if (HasFatalFailure()) return;

  start();
  if (HasFatalFailure()) return;
  const auto id = window();
  ASSERT_TRUE(id);
  x11test::run({"xdotool", "windowmove", "--sync", *id, "0", "0"});
  x11test::run({"xdotool", "windowsize", "--sync", *id, "1460", "800"});
  EXPECT_TRUE(support::eventually([&] {
    key("ctrl+shift+d");
    return support::eventually([&] { return shows("playground-back"); }, 3s);
  }, 30s)) << listing_text();
  key("slash");
  focus();
  x11test::run({"xdotool", "type", "--delay", "80", "activity"});
  key("Return");
  ASSERT_TRUE(eventually_shows("playground-stage-", "Send the notes to Maria")) << listing_text();

  // The stage-size menu, answered with the pointer: the second of its two items is the app's
  // window.
  const auto size_button = keyed("playground-size");
  ASSERT_EQ(size_button.size(), 1U) << listing_text();
  const auto r = size_button.front()["rect"];
  const std::string bx = std::to_string(static_cast<int>(r[0].get<double>() + r[2].get<double>() / 2));
  const std::string by = std::to_string(static_cast<int>(r[1].get<double>() + r[3].get<double>() / 2));
  std::string menu;
  const auto menu_open = [&] {
    std::string found;
    menu = x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^pop-up menu$"}, &found) == 0 ? found.substr(0, found.find('\n'))
                                                                                                          : std::string();
    return !menu.empty();
  };
  int menus_seen = 0;
  EXPECT_TRUE(support::eventually([&] {
    if (!menu_open()) {
      x11test::run({"xdotool", "mousemove", "--window", *id, bx, by, "click", "1"});
      if (!support::eventually(menu_open, 10s)) return false;
      ++menus_seen;
      std::this_thread::sleep_for(1s);  // the menu takes the pointer once it shows
    }
    std::string geometry;
    if (x11test::run({"xdotool", "getwindowgeometry", "--shell", menu}, &geometry) != 0) return false;
    const auto number = [&](const std::string& name) {
      const auto at = geometry.find(name + "=");
      return at == std::string::npos ? 0 : std::atoi(geometry.c_str() + at + name.size() + 1);
    };
    const int mx = number("X") + number("WIDTH") / 2;
    const int my = number("Y") + number("HEIGHT") * 3 / 4;
    x11test::run({"xdotool", "mousemove", std::to_string(mx), std::to_string(my)});
    std::this_thread::sleep_for(500ms);
    x11test::run({"xdotool", "mousemove", std::to_string(mx + 1), std::to_string(my), "click", "1"});
    return support::eventually([&] { return shows("playground-size", "Tavrin window"); }, 5s);
  }, 90s)) << menus_seen << " menus seen; " << process_log();

  // The stage box: 980 x 760 in the middle of the stage area, with the story's dashed edge, once it
  // has moved there (two listings a second apart agree).
  const auto box_now = [&]() -> std::optional<nlohmann::json> {
    for (const auto& e : keyed("playground-stage-")) {
      const std::string k = e.value("key", "");
      if (k.size() > 17 && std::isdigit(static_cast<unsigned char>(k[17])) != 0) return e["rect"];
    }
    return std::nullopt;
  };
  std::optional<nlohmann::json> box;
  ASSERT_TRUE(support::eventually([&] {
    const auto first = box_now();
    std::this_thread::sleep_for(1s);
    box = box_now();
    return first && box && *first == *box && (*box)[2].get<double>() == 980 && (*box)[3].get<double>() == 760;
  }, 30s)) << listing_text();
  const auto x = static_cast<std::uint32_t>((*box)[0].get<double>());
  const auto y = static_cast<std::uint32_t>((*box)[1].get<double>());
  // The pointer off the stage, and two pictures a second apart that agree.
  x11test::run({"xdotool", "mousemove", "1590", "890"});
  std::optional<window_shot::Shot> shot;
  EXPECT_TRUE(support::eventually([&] {
    const auto first = window_shot::rgb_of({"import", "-window", *id}, data_.path(), 1460, 800);
    std::this_thread::sleep_for(1s);
    const auto second = window_shot::rgb_of({"import", "-window", *id}, data_.path(), 1460, 800);
    if (!first || !second || first->rgb != second->rgb) return false;
    shot = second;
    return true;
  }, 60s)) << "the window never settled";
  ASSERT_TRUE(shot);
  ASSERT_GE(x, 8U);
  // The edge: the window story's own stage size (the main window's) gives its box a dashed
  // border, which stands apart from the stage area's background beside it down most of the
  // box's left column; the preset the menu chose gives way to it.
  const auto apart = [](const std::array<int, 3>& a, const std::array<int, 3>& b) {
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 8;
  };
  const std::uint32_t mid = y + 380;
  int edge_rows = 0;
  for (std::uint32_t row = y; row < y + 760; ++row) {
    if (apart(shot->at(x - 1, row), shot->at(x - 6, row)) || apart(shot->at(x, row), shot->at(x - 6, row))) ++edge_rows;
  }
  EXPECT_GE(edge_rows, 200)
      << "no dashed edge at the stage box's left edge (" << x << ", " << y << "): " << [&] {
           std::string row;
           for (std::uint32_t at = x - 3; at <= x + 3; ++at) row += ::testing::PrintToString(shot->at(at, mid)) + " ";
           row += "| ";
           for (std::uint32_t at = y - 3; at <= y + 3; ++at) row += ::testing::PrintToString(shot->at(x + 400, at)) + " ";
           return row;
         }();
  // The page's own scene, rendered headless in a data folder of its own with the window's
  // appearance, as the stage area's background shows it.
  const auto beside = shot->at(x - 6, mid);
  const std::string theme = beside[0] + beside[1] + beside[2] < 3 * 128 ? "dark" : "light";
  const support::TempDir scene_data;
  const fs::path scene_png = scene_data / "activity.png";
  {
    auto snap = tavrin_launch(scene_data.path(), {"app", "--", "--scene", "linux-activity", "--scale", "1", "--theme", theme,
                                                  "--snap", scene_png.string()});
    snap.unset_env.push_back("DISPLAY");
    snap.timeout = std::chrono::minutes(8);
    const auto outcome = support::run(snap);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
  }
  const auto scene = window_shot::rgb_of({"convert", scene_png.string()}, data_.path(), 980, 760);
  ASSERT_TRUE(scene) << "the scene's picture is not 980 x 760";
  // Inside the outline, the scene's own picture.
  window_shot::Shot inside{978, 758, {}};
  window_shot::Shot own{978, 758, {}};
  for (std::uint32_t row = 1; row < 759; ++row) {
    inside.rgb += shot->rgb.substr((std::size_t{y + row} * shot->width + x + 1) * 3, std::size_t{978} * 3);
    own.rgb += scene->rgb.substr((std::size_t{row} * scene->width + 1) * 3, std::size_t{978} * 3);
  }
  EXPECT_LE(window_shot::pixels_off(inside, own, 8), std::size_t{978} * 758 / 200) << "the stage is not the scene's picture";
  quit();
}

// What a screen reader finds of the playground: the closed bar's button and its count of the
// stories, then, open, the sidebar's back button, filter, entries and group headers in their
// order with their counts, and the side column's title and variants.
TEST_F(PlaygroundApp, AScreenReaderReadsTheClosedBarTheListAndTheSideColumn) {
  if (const auto why = ScreenReader::unavailable()) GTEST_SKIP() << *why;
  playground_on();
  if (HasFatalFailure()) return;
  const ScreenReader reader(bus_->address(), data_ / "a11y");
  ASSERT_TRUE(reader.enable());
  start();
  if (HasFatalFailure()) return;
  // The window at the screen's corner: the reader's extents are the screen's.
  const auto id = window();
  ASSERT_TRUE(id);
  x11test::run({"xdotool", "windowmove", "--sync", *id, "0", "0"});
  nlohmann::json tree;
  const auto heard = [&](const std::function<bool(const nlohmann::json&)>& holds) {
    return support::eventually([&] {
      tree = nlohmann::json::parse(reader.tree(), nullptr, false);
      return holds(tree);
    }, 30s);
  };
  const auto says = [](const nlohmann::json& t, const std::string& text) {
    const auto all = ScreenReader::said(t);
    return std::ranges::find(all, text) != all.end();
  };
  // The names of the push buttons left of the sidebar's edge (x 200) that start with `prefix`, in
  // the tree's order; a nameless one counts as "".
  const std::function<void(const nlohmann::json&, const std::string&, std::vector<std::string>&)> collect =
      [&](const nlohmann::json& node, const std::string& prefix, std::vector<std::string>& out) {
        if (node.is_object() && node.value("role", "") == "push button") {
          const std::string name = node.value("name", "");
          const auto extents = node.value("extents", nlohmann::json::array());
          if (extents.size() == 4 && extents[0].get<double>() < 200 && name.starts_with(prefix)) out.push_back(name);
        }
        if (node.is_object() || node.is_array()) {
          for (const auto& [k, v] : node.items()) collect(v, prefix, out);
        }
      };
  const auto sidebar_buttons = [&](const nlohmann::json& t, const std::string& prefix) {
    std::vector<std::string> out;
    collect(t, prefix, out);
    return out;
  };
  EXPECT_TRUE(heard([&](const nlohmann::json& t) {
    return !ScreenReader::named(t, "push button", "Open the playground").empty() && says(t, "146 stories \u00B7 Ctrl+Shift+D");
  })) << tree.dump().substr(0, 6000);

  EXPECT_TRUE(support::eventually([&] {
    key("ctrl+shift+d");
    return support::eventually([&] { return shows("playground-back"); }, 3s);
  }, 30s)) << listing_text();
  // The named objects under the first object named `name`, their names and texts.
  const std::function<std::optional<std::vector<std::string>>(const nlohmann::json&, const std::string&)> under =
      [&](const nlohmann::json& node, const std::string& name) -> std::optional<std::vector<std::string>> {
    if (node.is_object() && node.value("name", "") == name) return ScreenReader::said(node);
    if (node.is_object() || node.is_array()) {
      for (const auto& [k, v] : node.items()) {
        if (auto found = under(v, name)) return found;
      }
    }
    return std::nullopt;
  };
  const std::vector<std::string> top{"Hide Prototypes", "Hide Window", "Hide Linux & Windows", "Hide Scenes"};
  EXPECT_TRUE(heard([&](const nlohmann::json& t) {
    return !ScreenReader::named(t, "push button", "Back to the app").empty() && says(t, "Filter stories") &&
           sidebar_buttons(t, "Hide ").size() == 21U && says(t, "Prototypes \u203A Meetings") &&
           says(t, "Live notes");
  })) << tree.dump().substr(0, 6000);
  std::vector<std::string> tops;
  for (const std::string& name : sidebar_buttons(tree, "Hide ")) {
    if (std::ranges::find(top, name) != top.end()) tops.push_back(name);
  }
  EXPECT_EQ(tops, top);
  // Each top-level header says its count of the entries.
  const std::vector<std::pair<std::string, std::string>> counts{
      {"Hide Prototypes", "19"}, {"Hide Window", "99"}, {"Hide Linux & Windows", "27"}, {"Hide Scenes", "1"}};
  for (const auto& [header, count] : counts) {
    const auto said = under(tree, header).value_or(std::vector<std::string>{});
    EXPECT_NE(std::ranges::find(said, count), said.end()) << header << " says " << ::testing::PrintToString(said);
  }
  // The entries: the sidebar's buttons that are neither headers nor its own controls.
  std::size_t entries = 0;
  const std::vector<std::string> controls{"Back to the app", "Stage size", "Reduce Motion", "Light appearance", "Dark appearance"};
  for (const std::string& name : sidebar_buttons(tree, "")) {
    if (!name.starts_with("Hide ") && std::ranges::find(controls, name) == controls.end()) ++entries;
  }
  EXPECT_EQ(entries, 146U);
  EXPECT_FALSE(ScreenReader::named(tree, "push button", "Notes open").empty()) << tree.dump().substr(0, 6000);
  EXPECT_FALSE(ScreenReader::named(tree, "push button", "Notes hidden").empty());
  quit();
}

TEST_F(PlaygroundApp, KivraPlaygroundZeroKeepsThePlaygroundOutOfTheWindow) {
  playground_on();
  if (HasFatalFailure()) return;
  env_["KIVRA_PLAYGROUND"] = "0";
  start();
  if (HasFatalFailure()) return;
  const auto story = tavrin({"window", "story", "linux-settings"});
  EXPECT_EQ(story.status, 1) << story.out;
  EXPECT_NE(story.err.find("this build of Tavrin has no playground"), std::string::npos) << story.err;
  quit();
}

// Opened at a window story, whose stage is the main window's 980 x 760 points, the window grows
// beside its list and side column until the stage shows whole (on this 1600 x 900 screen).
TEST_F(PlaygroundApp, TheWindowGrowsUntilAWindowStorysStageShowsWhole) {
  playground_on();
  if (HasFatalFailure()) return;
  start();
  if (HasFatalFailure()) return;
  const auto id = window();
  ASSERT_TRUE(id);
  EXPECT_EQ(x11test::window_frame(*id)[2], 980);
  const auto story = tavrin({"window", "story", "linux-activity"});
  ASSERT_EQ(story.status, 0) << story.out << story.err;
  std::array<int, 4> frame{};
  EXPECT_TRUE(support::eventually([&] {
    frame = x11test::window_frame(*id);
    return frame[2] == 200 + 264 + 2 + 980 && frame[3] == 760;
  }, 30s)) << frame[2] << " x " << frame[3] << " " << process_log();
  EXPECT_LE(frame[0] + frame[2], 1600) << "the window stays on the screen";
  quit();
}

// A stage-only snap of a window story holds the story's whole declared stage, the main window's
// 980 x 760 points: the run's viewport grows beside the list and the side column until the stage
// fits, and the stage's dashed edge shows down its right-hand column.
TEST(PlaygroundSnap, AWindowStorysStageOnlySnapHoldsItsWholeDeclaredWidth) {
#ifndef TAVRIN_DEVELOPER_CHANNEL
  GTEST_SKIP() << "not a development build: the playground is not offered";
#endif
  if (!x11test::have("convert")) GTEST_SKIP() << "ImageMagick is missing";
  for (const char* story : {"linux-activity", "linux-hud-lab"}) {
    SCOPED_TRACE(story);
    const support::TempDir data;
    fs::create_directories(data / "run");
    fs::permissions(data / "run", fs::perms::owner_all, fs::perm_options::replace);
    support::write_file(data / "settings.json", R"({"language_detection": false, "ui_language": "en"})");
    support::write_file(data / "onboarding-complete", "");
    auto labs = tavrin_launch(data.path(), {"labs", "on", "playground"});
    labs.env["XDG_RUNTIME_DIR"] = (data / "run").string();
    const auto on = support::run(labs);
    ASSERT_EQ(on.status, 0) << on.err;
    const fs::path png = data / "stage.png";
    auto snap = tavrin_launch(data.path(), {"app", "--", "--playground", story, "--scale", "1", "--snap", png.string()});
    snap.env["XDG_RUNTIME_DIR"] = (data / "run").string();
    snap.unset_env.push_back("DISPLAY");
    snap.timeout = std::chrono::minutes(8);
    const auto outcome = support::run(snap);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const auto shot = window_shot::rgb_of({"convert", png.string()}, data.path(), 980, 760);
    ASSERT_TRUE(shot) << "the stage's picture is not 980 x 760";
    int edge = 0;
    for (std::uint32_t y = 0; y < 760; ++y) {
      const auto a = shot->at(979, y);
      const auto b = shot->at(972, y);
      if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 8) ++edge;
    }
    EXPECT_GE(edge, 200) << "no dashed edge down the stage's right-hand column";
  }
}

}  // namespace

#include "system_setup/permission_guide.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/log.hpp"
#include "desktop/i18n.hpp"
#include "desktop/open_path.hpp"

namespace tavrin::desktop::permission_guide {
namespace {

TEST(PermissionGuide, NamesAndTheBundleIdentifierRule) {
  const std::pair<int, std::string> names[] = {
      {1, "Accessibility"}, {2, "Microphone"}, {3, "System Audio Recording Only"},
      {4, "Screen & System Audio Recording"}, {0, "Privacy & Security"}, {9, "Privacy & Security"}};
  for (const auto& [guide, name] : names) EXPECT_EQ(tavrin_permission_list_name(guide), name) << guide;

  std::uint8_t buffer[16] = {};
  const std::string id = "org.tavrin.app";
  EXPECT_EQ(copy_bundle_id(id.c_str(), buffer, id.size()), id.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), id.size()), id);
  EXPECT_EQ(copy_bundle_id(id.c_str(), buffer, id.size() - 1), 0U) << "one byte over the capacity";
  EXPECT_EQ(copy_bundle_id("", buffer, sizeof buffer), 0U);
  EXPECT_EQ(copy_bundle_id(id.c_str(), nullptr, sizeof buffer), 0U);
  EXPECT_EQ(tavrin_running_app_bundle_id(buffer, sizeof buffer), 0U) << "no bundle on Linux";
  EXPECT_EQ(tavrin_permission_settings_state() & 3U, 0U) << "no privacy settings app on Linux";
}

TEST(PermissionGuide, TheDesktopPicksTheSettingsProgram) {
  struct Row {
    const char* current_desktop;
    Desktop desktop;
  };
  const Row rows[] = {{"GNOME", Desktop::gnome},       {"ubuntu:GNOME", Desktop::gnome}, {"gnome-flashback:GNOME", Desktop::gnome},
                      {"KDE", Desktop::kde},           {"kde", Desktop::kde},            {"X-Cinnamon", Desktop::other},
                      {"XFCE", Desktop::other},        {"", Desktop::other},             {"GNOMEish", Desktop::other}};
  for (const auto& row : rows) EXPECT_EQ(desktop_of(row.current_desktop), row.desktop) << row.current_desktop;
  EXPECT_EQ(settings_command(2, Desktop::gnome), (std::vector<std::string>{"gnome-control-center", "privacy"}));
  EXPECT_EQ(settings_command(3, Desktop::gnome), (std::vector<std::string>{"gnome-control-center", "sound"}));
  EXPECT_EQ(settings_command(1, Desktop::kde), (std::vector<std::string>{"systemsettings"}));
  EXPECT_TRUE(settings_command(2, Desktop::other).empty()) << "no settings program: the steps are the guide";
}

// Every guide on every desktop names a Linux facility, never a Mac one, in each language.
TEST(PermissionGuide, TheStepsAreLinuxOnesInEveryLanguage) {
  struct Row {
    int guide;
    Desktop desktop;
    const char* english;  // a word that shows the step is the Linux one
  };
  const Row rows[] = {{1, Desktop::other, "input group"}, {1, Desktop::gnome, "XTEST"},
                      {2, Desktop::gnome, "Settings › Privacy › Microphone"},
                      {2, Desktop::other, "sound settings"}, {3, Desktop::kde, "PipeWire"},
                      {4, Desktop::other, "Wayland"}};
  for (const auto& row : rows) {
    std::string texts[3];
    for (const auto language : {i18n::UiLanguage::english, i18n::UiLanguage::estonian, i18n::UiLanguage::russian}) {
      i18n::UI_LANGUAGE.store(language);
      texts[static_cast<int>(language)] = guide_steps(row.guide, row.desktop);
    }
    i18n::UI_LANGUAGE.store(i18n::UiLanguage::english);
    EXPECT_NE(texts[0].find(row.english), std::string::npos) << row.guide << ": " << texts[0];
    EXPECT_NE(texts[1], texts[0]) << row.guide << " has its Estonian text";
    EXPECT_NE(texts[2], texts[0]) << row.guide << " has its Russian text";
    for (const auto& text : texts) {
      for (const char* mac : {"System Settings", "x-apple", "macOS"}) {
        EXPECT_EQ(text.find(mac), std::string::npos) << row.guide << ": " << text;
      }
    }
  }
}

// A show starts the desktop's settings program (a stand-in on PATH that records its arguments) and
// hands the opener nothing; without a desktop it starts nothing and the steps are logged.
TEST(PermissionGuide, AShowOpensTheDesktopsSettingsAndNeverTheOpener) {
  const auto dir = std::filesystem::temp_directory_path() / ("permission-guide-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto recorded = dir / "recorded";
  const auto stand_in = dir / "gnome-control-center";
  {
    std::ofstream script(stand_in);
    script << "#!/bin/sh\necho \"$@\" >> '" << recorded.string() << "'\n";
  }
  std::filesystem::permissions(stand_in, std::filesystem::perms::owner_all);
  std::vector<std::string> opened;
  ScopedOpener opener([&](std::string_view target) -> base::Result<void> {
    opened.emplace_back(target);
    return {};
  });
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  const char* old_desktop = std::getenv("XDG_CURRENT_DESKTOP");
  const std::string kept_desktop = old_desktop ? old_desktop : "";
  ::setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
  const auto read_recorded = [&] {
    std::ifstream in(recorded);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  {
    base::log::Capture log("tavrin=info");
    ::setenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", 1);
    tavrin_show_permission_guide(2);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (read_recorded().empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(read_recorded(), "privacy\n");
    const auto steps = log.find("permission guide");
    ASSERT_EQ(steps.size(), 1U);
    EXPECT_NE(steps[0].field("steps").value_or("").find("Settings › Privacy › Microphone"), std::string::npos);
  }
  {
    base::log::Capture log("tavrin=info");
    ::unsetenv("XDG_CURRENT_DESKTOP");
    tavrin_show_permission_guide(4);
    const auto steps = log.find("permission guide");
    ASSERT_EQ(steps.size(), 1U);
    EXPECT_NE(steps[0].field("steps").value_or("").find("screen sharing prompt"), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(read_recorded(), "privacy\n") << "no desktop: no settings program";
  }
  EXPECT_TRUE(opened.empty()) << opened.front();
  ::setenv("PATH", old_path.c_str(), 1);
  if (old_desktop) {
    ::setenv("XDG_CURRENT_DESKTOP", kept_desktop.c_str(), 1);
  } else {
    ::unsetenv("XDG_CURRENT_DESKTOP");
  }
  std::filesystem::remove_all(dir);
}

TEST(PermissionGuideDeathTest, OffTheMainThreadAShowStops) {
  EXPECT_DEATH(std::thread([] { tavrin_show_permission_guide(1); }).join(), "permission guide must run on the main thread");
}

}  // namespace
}  // namespace tavrin::desktop::permission_guide

namespace tavrin::desktop::permission_guide {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(GuidePanel, TheMicrophoneHasOneLineAndTheOthersTheDragCard) {
  const auto microphone = guide_panel(2, "Tavrin");
  EXPECT_EQ(microphone.height, 60);
  EXPECT_EQ(microphone.text, "\u2191  Switch on Tavrin in the Microphone list above");
  EXPECT_FALSE(microphone.card);
  const auto accessibility = guide_panel(1, "Tavrin");
  EXPECT_EQ(accessibility.width, 480);
  EXPECT_EQ(accessibility.height, 116);
  EXPECT_EQ(accessibility.text, "\u2191  Drag Tavrin into the Accessibility list above");
  ASSERT_TRUE(accessibility.card);
  EXPECT_EQ(*accessibility.card, (Rect{18, 55, 444, 44}));
}

TEST(GuidePanel, ItSitsInTheSettingsLowerRightCornerAndOffTheVisibleEdges) {
  const Rect screen{0, 0, 1920, 1056};  // a 24-point panel under it
  const Rect second{1920, 0, 1280, 1024};
  struct Row {
    const char* name;
    Rect window;
    Point origin;
  };
  const Row rows[] = {
      {"mid-frame, 16 points inside", {560, 228, 800, 600}, {1360 - 496, 828 - 132}},
      {"touching the frame's right and bottom edges", {1120, 480, 800, 600}, {1424, 1056 - 116 - 8}},
      {"past the right edge", {1300, 100, 800, 600}, {1920 - 480 - 8, 700 - 132}},
      {"past the top left", {-700, -500, 800, 600}, {8, 8}},
      {"on the second screen", {2200, 200, 800, 600}, {3000 - 496, 800 - 132}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(guide_origin(row.window, {screen, second}, screen, 480, 116), row.origin) << row.name;
  }
  // On no screen: the main screen's frame.
  EXPECT_EQ(guide_origin({5000, 5000, 800, 600}, {screen}, screen, 480, 116), (Point{1432, 932}));
}

TEST(GuidePanel, TheSettingsWindowIsTheLargestOfTheirs) {
  const std::vector<ListedWindow> windows{{"System Settings", 0, {0, 0, 299, 800}},
                                          {"Terminal", 0, {0, 0, 1600, 1000}},
                                          {"System Settings", 3, {0, 0, 1000, 900}},
                                          {"System Preferences", 0, {10, 0, 800, 600}},
                                          {"System Settings", 0, {20, 0, 600, 800}}};
  EXPECT_EQ(settings_window(windows), (Rect{10, 0, 800, 600})) << "the first on a tie";
  EXPECT_EQ(settings_window({{"Terminal", 0, {0, 0, 800, 600}}}), std::nullopt);
}

TEST(GuidePanel, ADragStartsFromThreePoints) {
  EXPECT_FALSE(drag_starts({10, 10}, {12, 12}));
  EXPECT_TRUE(drag_starts({10, 10}, {13, 10}));
  EXPECT_TRUE(drag_starts({10, 10}, {10, 7}));
}

// The guide over a scripted desk: a window list, grants and links the test sets, and its clock.
class GuideWindowTest : public ::testing::Test {
 protected:
  GuideWindow make() {
    return GuideWindow(GuideDesk{
        .windows = [this] { return windows_; },
        .visible_frames = [] { return std::vector<Rect>{{0, 0, 1920, 1080}}; },
        .granted = [this](int) { return granted_; },
        .settings_running = [this] { return running_; },
        .open_settings = [this](int guide) { links_.push_back(guide); },
        .reduce_motion = [this] { return reduce_motion_; },
        .pointer = [] { return Point{100, 100}; },
        .app_windows = [this] { return app_windows_; },
        .app_name = "Tavrin",
    });
  }
  void settings_open() { windows_ = {{"System Settings", 0, {560, 240, 800, 600}}}; }

  std::vector<ListedWindow> windows_;
  bool granted_ = false;
  bool running_ = false;
  bool reduce_motion_ = false;
  std::vector<Rect> app_windows_{{0, 0, 980, 760}};
  std::vector<int> links_;  // the guides whose settings were opened
  Clock::time_point t0_{1h};
};

TEST_F(GuideWindowTest, AColdSettingsAppIsAskedAgainAfterItsFirstWindow) {
  auto guide = make();
  guide.show(1, t0_);
  EXPECT_EQ(links_, (std::vector<int>{1}));
  guide.advance(t0_ + 2s);
  EXPECT_TRUE(guide.watching_launch());
  settings_open();
  guide.advance(t0_ + 2100ms);
  EXPECT_FALSE(guide.watching_launch());
  guide.advance(t0_ + 2100ms + 349ms);
  EXPECT_EQ(links_.size(), 1U);
  guide.advance(t0_ + 2100ms + 350ms);
  EXPECT_EQ(links_.size(), 2U);
  guide.advance(t0_ + 2100ms + 1200ms);
  EXPECT_EQ(links_.size(), 3U);
  EXPECT_EQ(links_.back(), 1);

  // Never a window: the watch ends after 10 s; a new show in between cancels the old re-openings.
  windows_.clear();
  auto waiting = make();
  links_.clear();
  waiting.show(4, t0_);
  waiting.advance(t0_ + 9900ms);
  EXPECT_TRUE(waiting.watching_launch());
  waiting.advance(t0_ + 10200ms);
  EXPECT_FALSE(waiting.watching_launch());
  EXPECT_TRUE(waiting.panel()) << "a guide never placed keeps waiting";
  EXPECT_EQ(links_.size(), 1U);

  running_ = true;
  auto warm = make();
  warm.show(2, t0_);
  EXPECT_FALSE(warm.watching_launch()) << "a running settings app follows the link";
}

TEST_F(GuideWindowTest, PlacedBesideTheSettingsUntilGrantedOrTheSettingsClose) {
  settings_open();
  running_ = true;
  reduce_motion_ = true;
  auto guide = make();
  guide.show(1, t0_);
  EXPECT_TRUE(guide.attached());
  EXPECT_EQ(guide.origin(), (Point{1360 - 496, 840 - 132}));
  EXPECT_EQ(guide.panel_alpha(), 1);
  granted_ = true;
  guide.advance(t0_ + 119ms);
  EXPECT_TRUE(guide.panel());
  guide.advance(t0_ + 120ms);
  EXPECT_FALSE(guide.panel()) << "closed within one follow step";

  granted_ = false;
  guide.show(1, t0_ + 1s);
  windows_.clear();
  guide.advance(t0_ + 1120ms);
  EXPECT_FALSE(guide.panel()) << "the settings closed under an attached guide";

  guide.show(3, t0_ + 2s);
  guide.advance(t0_ + 5s);
  EXPECT_TRUE(guide.panel()) << "never attached: it stays";
  EXPECT_FALSE(guide.attached());
}

TEST_F(GuideWindowTest, TheFlyInStartsOnlyFromThePointerOverTheAppWithMotion) {
  struct Row {
    const char* name;
    bool reduce_motion;
    std::vector<Rect> app_windows;
    bool flies;
  };
  const Row rows[] = {{"over the app", false, {{0, 0, 980, 760}}, true},
                      {"reduce motion", true, {{0, 0, 980, 760}}, false},
                      {"pointer outside the app", false, {{200, 200, 400, 300}}, false},
                      {"no window of the app", false, {}, false}};
  for (const auto& row : rows) {
    reduce_motion_ = row.reduce_motion;
    app_windows_ = row.app_windows;
    auto guide = make();
    guide.show(1, t0_);
    EXPECT_EQ(guide.flying_in(), row.flies) << row.name;
    EXPECT_EQ(guide.panel_alpha(), row.flies ? 0 : 1) << row.name;
  }
  // Flying: it rises out of the pointer, then once placed lands on the card and the panel shows.
  reduce_motion_ = false;
  app_windows_ = {{0, 0, 980, 760}};
  auto guide = make();
  guide.show(1, t0_);
  const auto risen = guide.fly_in(t0_ + 180ms).value();
  EXPECT_EQ(risen.centre, (Point{100, 88}));
  EXPECT_DOUBLE_EQ(risen.scale, 0.8);
  EXPECT_DOUBLE_EQ(risen.opacity, 1);
  settings_open();
  guide.advance(t0_ + 240ms);
  ASSERT_TRUE(guide.origin());
  const auto landed = guide.fly_in(t0_ + 240ms + 620ms).value();
  EXPECT_TRUE(landed.done);
  EXPECT_NEAR(landed.centre.x, guide.origin()->x + 18 + 222, 1e-9);
  EXPECT_NEAR(landed.centre.y, guide.origin()->y + 55 + 22, 1e-9);
  guide.advance(t0_ + 900ms);
  EXPECT_FALSE(guide.flying_in());
  EXPECT_EQ(guide.panel_alpha(), 1);
  // Never placed: given up after 4 s.
  windows_.clear();
  auto lost = make();
  lost.show(1, t0_);
  lost.advance(t0_ + 4100ms);
  EXPECT_FALSE(lost.flying_in());
  EXPECT_EQ(lost.panel_alpha(), 1);
}

}  // namespace
}  // namespace tavrin::desktop::permission_guide

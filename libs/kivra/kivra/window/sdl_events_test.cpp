#include "kivra/window/sdl_events.hpp"

#include <dirent.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "kivra/app/app.hpp"
#include "kivra/render/prewarm.hpp"
#include "kivra/window/event_loop.hpp"
#include "support/scoped_env.hpp"
#include "support/xvfb.hpp"

namespace kivra::window {
namespace {

int thread_count() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++n;
    }
    closedir(dir);
  }
  return n;
}

struct Turns {
  int ran = 0;
};

app::App counting_app() {
  app::MainWindow description;
  description.title = "test";
  description.initial_state = [] { return app::SceneState::of(Turns{}); };
  // Hidden at start: the host makes no native window.
  return app::App(std::move(description)).shown_at_start(false);
}

window::BuildStep build_of(app::App app) {
  return [app = std::make_shared<app::App>(std::move(app))](const std::vector<window::DisplayRecord>& displays) {
    return std::move(*app).build(displays);
  };
}

// Without a known session bus, SDL's input-method support would make libdbus fork a launcher
// from the many-threaded app, whose child can deadlock and leave the loop waiting for ever.
TEST(SdlEventLoop, TheBackendIsX11WhereAnXDisplayIsNamedAndTheSwitchChoosesTheOther) {
  struct Row {
    const char* name;
    bool x_display;
    bool wayland_display;
    const char* chosen;
    Backend backend;
    bool ignored;
  };
  const Row rows[] = {
      {"plain X session", true, false, nullptr, Backend::x11, false},
      {"Wayland with XWayland", true, true, nullptr, Backend::x11, false},
      {"Wayland without XWayland", false, true, nullptr, Backend::wayland, false},
      {"nothing named", false, false, nullptr, Backend::x11, false},
      {"empty switch", false, true, "", Backend::wayland, false},
      {"switch to wayland beside XWayland", true, true, "wayland", Backend::wayland, false},
      {"switch to x11 beside XWayland", true, true, "x11", Backend::x11, false},
      {"switch to wayland without a compositor", true, false, "wayland", Backend::x11, true},
      {"switch to x11 without an X display", false, true, "x11", Backend::wayland, true},
      {"unknown switch", true, true, "mir", Backend::x11, true},
      {"switch is case-sensitive", false, true, "X11", Backend::wayland, true},
  };
  for (const auto& row : rows) {
    const auto choice = choose_backend(row.x_display, row.wayland_display, row.chosen);
    EXPECT_EQ(choice.backend, row.backend) << row.name;
    EXPECT_EQ(!choice.ignored.empty(), row.ignored) << row.name << ": " << choice.ignored;
  }
}

TEST(SdlEventLoop, ASessionBusIsKnownOnlyByAddressOrTheUsersBusSocket) {
  static std::string asked;
  asked.clear();
  auto present = [](const char* path) {
    asked = path;
    return true;
  };
  auto absent = [](const char* path) {
    asked = path;
    return false;
  };
  struct Case {
    const char* address;
    const char* runtime_dir;
    bool (*exists)(const char*);
    bool known;
    const char* asked;
  };
  const Case cases[] = {
      {"unix:path=/run/user/1/bus", nullptr, absent, true, ""},
      {"disabled:", "/run/user/1", absent, true, ""},
      {"", "/run/user/1", present, true, "/run/user/1/bus"},
      {nullptr, "/run/user/1", absent, false, "/run/user/1/bus"},
      {nullptr, "", present, false, ""},
      {nullptr, nullptr, present, false, ""},
  };
  for (const auto& c : cases) {
    asked.clear();
    EXPECT_EQ(session_bus_known(c.address, c.runtime_dir, c.exists), c.known)
        << (c.address ? c.address : "(none)") << " " << (c.runtime_dir ? c.runtime_dir : "(none)");
    EXPECT_EQ(asked, c.asked);
  }
}

// One process, in this order: the session check builds nothing, the windowless run under Xvfb
// ends on a worker's quit, and a second loop is refused.
TEST(SdlEventLoop, SessionCheckThenAWindowlessRunThenNoSecondLoop) {
  {
    support::ScopedEnv no_display("DISPLAY", "");
    unsetenv("DISPLAY");
    const int threads = thread_count();
    auto outcome = window::event_loop::run_configured(build_of(counting_app()), {}, false);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), window::event_loop::ErrorKind::no_session);
    EXPECT_EQ(outcome.error().message(),
              "event loop: no window server session (no X display: DISPLAY is unset or unreachable)");
    EXPECT_FALSE(render::prewarm_requested()) << "no GPU work starts without a display";
    EXPECT_EQ(thread_count(), threads);
  }

  x11test::Xvfb server;
  if (!server.ok()) GTEST_SKIP() << server.why();
  // SDL on X11 has no scale of its own per display: the X resources' Xft.dpi gives it.
  ASSERT_EQ(x11test::run({"xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
                          "Xft.dpi:\t192\n"}),
            0);
  auto app = counting_app();
  auto handle = app.handle();
  std::atomic<int> seen{0};
  std::string listing;
  std::promise<void> served;
  auto served_future = served.get_future();
  std::jthread worker([&] {
    // Queued before the loop's host exists: it runs at the first pump. Then quit from here.
    handle.update([&](states::States& s, el::tx::Tx&) {
      seen.store(++s.get<Turns>().ran);
      served.set_value();
      return true;
    });
    served_future.wait_for(std::chrono::seconds(30));
    x11test::run({"xwininfo", "-root", "-children"}, &listing);
    handle.quit();
  });
  std::vector<window::DisplayRecord> displays;
  auto build = build_of(std::move(app));
  auto outcome = window::event_loop::run_configured(
      [&](const std::vector<window::DisplayRecord>& given) {
        displays = given;
        return build(given);
      },
      {}, false);
  EXPECT_TRUE(outcome) << outcome.error().message();
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_TRUE(displays[0].primary);
  EXPECT_EQ(displays[0].width, 640u);
  EXPECT_EQ(displays[0].height, 480u);
  EXPECT_EQ(displays[0].scale, 2.0);
  EXPECT_GE(seen.load(), 1);
  EXPECT_TRUE(render::prewarm_requested());
  worker.join();

  // SDL's video keeps an unmapped helper window without a name; a window of the app's would
  // carry its title.
  ASSERT_NE(listing.find("Root window id"), std::string::npos) << listing;
  EXPECT_EQ(listing.find('"'), std::string::npos) << "a named window was made while the loop ran:\n" << listing;

  auto second = window::event_loop::run_configured(build_of(counting_app()), {}, false);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), window::event_loop::ErrorKind::build_failed);
  EXPECT_TRUE(second.error().message().starts_with("event loop: ")) << second.error().message();
}

}  // namespace
}  // namespace kivra::window

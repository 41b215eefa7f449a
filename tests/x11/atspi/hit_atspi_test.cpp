// The element under a click read from a real GTK window over a private accessibility bus: the
// text inside a button names the button, and the run leaves no socket in the user's folders. Its
// own executable: the accessibility connection is made once per process.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "marvex_capture/ax.hpp"
#include "platform/a11y_status.hpp"
#include "platform/x11_windows.hpp"
#include "support/dbus_daemon.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;

constexpr const char* kLauncher = "/usr/libexec/at-spi-bus-launcher";
constexpr const char* kPython = "/usr/bin/python3";  // the system's, which has the GTK bindings

bool gtk_bindings() {
  if (!std::filesystem::exists(kPython)) return false;
  support::Launch probe;
  probe.program = kPython;
  probe.args = {"-c", "import gi; gi.require_version('Gtk', '3.0')"};
  probe.timeout = 10000ms;
  return support::run(probe).status == 0;
}

std::string skip_reason() {
  if (!std::filesystem::exists(kLauncher)) return "at-spi2-core is not installed";
  if (!support::DbusDaemon::available()) return "dbus-daemon is not installed";
  if (!gtk_bindings()) return "the GTK 3 Python bindings are not installed";
  return {};
}

// Without an accessibility bus nothing is trusted.
TEST(HitAtspi, NoBusIsNotTrusted) {
  support::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  support::ScopedEnv at_spi("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/at-spi");
  EXPECT_FALSE(platform::a11y_status::bus_answers());
}

TEST(HitAtspi, AClickOnAButtonsLabelNamesTheButton) {
  if (const auto why = skip_reason(); !why.empty()) GTEST_SKIP() << why;
  x11test::Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.why();
  support::TempDir runtime;  // the accessibility bus's socket goes here, not into the user's folders
  support::DbusDaemon bus;
  support::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());
  support::ScopedEnv at_spi("AT_SPI_BUS_ADDRESS", "");
  ::unsetenv("AT_SPI_BUS_ADDRESS");  // found through the display, as a desktop session does
  support::Launch launch;
  launch.program = kLauncher;
  launch.args = {"--launch-immediately"};
  launch.env = {{"XDG_RUNTIME_DIR", runtime.path().string()}};
  support::Child launcher(launch);
  struct Ender {
    support::Child& launcher;
    // The launcher's bus daemon and the registry share its process group; none may outlive the test.
    ~Ender() { ::kill(-launcher.pid(), SIGTERM); }
  } ender{launcher};
  EXPECT_TRUE(support::eventually([] { return platform::a11y_status::bus_answers(); }, 30s));

  // Without a runtime folder GLib keeps the toolkit bridge's socket for direct connections in the
  // cache folder, which here is the test's own.
  support::TempDir cache;
  support::Launch program;
  program.program = kPython;
  program.args = {support::in_tree("tests/x11/programs/save_button.py").string()};
  program.env = {{"XDG_CACHE_HOME", cache.path().string()}};
  program.unset_env = {"XDG_RUNTIME_DIR"};
  support::Child window(program);
  ASSERT_TRUE(support::eventually([&] { return window.out_so_far().find("ready") != std::string::npos; }, 30s))
      << window.err_so_far();
  std::istringstream ready(window.out_so_far().substr(window.out_so_far().find("ready") + 5));
  double x = 0, y = 0;
  ready >> x >> y;

  // The window list says whose window is under the point; AT-SPI says what is in it.
  const std::vector<marvex_capture::window_log::RawWindow> windows{
      {"save_button", "tavrin save button", 0, 0, 1000, 1000, 1.0, 1, window.pid(), 0}};
  auto accessibility = marvex_capture::ax::atspi_accessibility([&] { return windows; });
  marvex_capture::ax::HitContext context{accessibility.get(), [&] { return windows; }, 1};
  std::optional<marvex_capture::ax::Hit> hit;
  EXPECT_TRUE(support::eventually([&] { return (hit = marvex_capture::ax::hit_test_with(context, x, y)).has_value(); }, 30s));
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->kind, "push button");
  EXPECT_EQ(hit->label, "Save");
  EXPECT_EQ(hit->label_text(), "“Save”");
  EXPECT_TRUE(support::eventually([&] { return platform::x11::focused_window_pid() == window.pid(); }, 30s));

  const auto sockets = [&] {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(cache.path()))
      if (entry.path().filename().string().starts_with("at-spi2-socket-")) found.push_back(entry.path().string());
    return found;
  };
  // The lookup talked to the window directly, through a socket in the cache folder.
  EXPECT_FALSE(sockets().empty());
  window.signal(SIGTERM);
  const auto ended = window.wait();
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(sockets(), std::vector<std::string>{});
}

}  // namespace

#include "platform/desktop_session.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>

#include "base/fd.hpp"
#include "platform/desktop_probe.hpp"
#include "support/dbus_daemon.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/silent_service.hpp"
#include "support/temp_dir.hpp"

namespace platform::desktop_session {
namespace {

using namespace std::chrono_literals;

Session session_of(const std::map<std::string, std::string>& env) {
  return from_environment([&](const char* name) -> const char* {
    const auto found = env.find(name);
    return found == env.end() ? nullptr : found->second.c_str();
  });
}

TEST(DesktopSessionEnvironment, NamesTheSessionAndTheFamily) {
  struct Case {
    std::map<std::string, std::string> env;
    Kind kind;
    Family family;
  };
  const Case cases[] = {
      {{}, Kind::none, Family::other},
      {{{"DISPLAY", ":1"}}, Kind::x11, Family::other},
      {{{"XDG_SESSION_TYPE", "x11"}, {"XDG_CURRENT_DESKTOP", "KDE"}}, Kind::x11, Family::kde},
      // A compositor started from a console sets no session type; its display still decides.
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_SESSION_TYPE", "tty"}, {"DISPLAY", ":0"}}, Kind::wayland, Family::other},
      {{{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}, Kind::wayland, Family::gnome},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "sway"}}, Kind::wayland, Family::wlroots},
  };
  for (const auto& c : cases) {
    Probe shown;
    shown.session = session_of(c.env);
    EXPECT_EQ(shown.session.kind, c.kind) << describe(shown);
    EXPECT_EQ(shown.session.family, c.family) << describe(shown);
  }
}

std::vector<Global> globals_of(std::initializer_list<const char*> names) {
  std::vector<Global> out;
  for (const char* name : names) out.push_back({name, 1});
  return out;
}

TEST(DesktopSessionFamily, ComesFromTheProtocolsOnlyOneFamilyServes) {
  struct Case {
    std::vector<Global> globals;
    Family family;
  };
  const Case cases[] = {
      {{}, Family::other},
      {globals_of({"wl_compositor", "xdg_wm_base"}), Family::other},
      // sway: wlroots' own protocols, beside KDE's decoration protocol that wlroots serves too.
      {globals_of({"wl_compositor", "org_kde_kwin_server_decoration_manager", "zwlr_layer_shell_v1"}), Family::wlroots},
      // KWin serves wlroots' layer shell; Plasma's shell is KWin's alone.
      {globals_of({"zwlr_layer_shell_v1", "org_kde_plasma_shell", "org_kde_kwin_blur_manager"}), Family::kde},
      {globals_of({"org_kde_kwin_idle", "xdg_wm_base"}), Family::kde},
      {globals_of({"gtk_shell1", "xdg_wm_base"}), Family::gnome},
  };
  for (const auto& c : cases) {
    Probe shown;
    shown.wayland_globals = c.globals;
    EXPECT_EQ(family_from_globals(c.globals), c.family) << describe(shown);
  }
}

TEST(DesktopSessionDescribe, NamesTheTellingGlobalsAndThePortalsVersions) {
  Probe probe;
  probe.session = {Kind::wayland, Family::wlroots, "sway", "wayland-1", true};
  probe.wayland_globals = {{"wl_seat", 7}, {"zwlr_layer_shell_v1", 4}, {"zwlr_data_control_manager_v1", 2}};
  probe.portal_answered = true;
  probe.portal_interfaces = {{"org.freedesktop.portal.GlobalShortcuts", 1}, {"org.freedesktop.portal.ScreenCast", 4}};
  EXPECT_EQ(describe(probe),
            "session=wayland family=wlroots desktop=sway x11=yes globals=3 zwlr_layer_shell_v1=4 "
            "zwlr_data_control_manager_v1=2 portal=GlobalShortcuts:1,ScreenCast:4");
  probe.portal_answered = false;
  probe.portal_interfaces.clear();
  EXPECT_TRUE(describe(probe).ends_with(" portal=none")) << describe(probe);
  EXPECT_EQ(probe.portal_version("org.freedesktop.portal.ScreenCast"), std::nullopt);
  EXPECT_TRUE(probe.has_global("wl_seat"));
  EXPECT_FALSE(probe.has_global("wl_sea"));
}

// A headless sway of the test's own, in a user namespace (it refuses to run as root) with its own
// mount, network and process namespaces: its socket is a file in the private runtime folder, which
// a client outside reaches, and the whole compositor ends with the namespace's first process.
class HeadlessSway {
 public:
  HeadlessSway() {
    if (!support::find_program("sway") || !support::find_program("unshare")) {
      why_ = "sway and unshare are needed";
      return;
    }
    ::chmod(runtime_.path().c_str(), 0700);
    support::write_file(runtime_ / "config", "output HEADLESS-1 resolution 1280x800\nxwayland disable\n");
    support::Launch launch;
    launch.program = *support::find_program("unshare");
    launch.args = {"--user", "--map-user=1000", "--map-group=1000", "--mount", "--net", "--pid", "--fork",
                   "--kill-child",   "--", "sway", "-c", (runtime_ / "config").string()};
    launch.env = {{"XDG_RUNTIME_DIR", runtime_.path().string()}, {"WLR_BACKENDS", "headless"},
                  {"WLR_LIBINPUT_NO_DEVICES", "1"}, {"WLR_RENDERER", "pixman"}};
    launch.unset_env = {"WAYLAND_DISPLAY", "DISPLAY"};
    sway_.emplace(launch);
    if (!support::eventually([&] { return socket().has_value() || !sway_->running(); }, 30s) || !socket()) {
      why_ = "sway did not come up: " + sway_->err_so_far();
    }
  }
  // The child's end kills unshare (which ignores SIGTERM while it waits), and --kill-child the
  // namespace's first process with it, which takes the rest of the namespace along.
  ~HeadlessSway() = default;
  HeadlessSway(const HeadlessSway&) = delete;
  HeadlessSway& operator=(const HeadlessSway&) = delete;

  const std::string& why() const { return why_; }
  // The compositor's socket as an absolute path, as WAYLAND_DISPLAY may name it.
  std::optional<std::string> socket() const {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(runtime_.path(), error)) {
      const auto name = entry.path().filename().string();
      if (name.starts_with("wayland-") && !name.ends_with(".lock") && entry.is_socket(error)) return entry.path().string();
    }
    return std::nullopt;
  }

 private:
  support::TempDir runtime_;
  std::optional<support::Child> sway_;
  std::string why_;
};

TEST(DesktopSessionProbe, ReadsARealCompositorsRegistry) {
  HeadlessSway sway;
  if (!sway.why().empty()) GTEST_SKIP() << sway.why();
  support::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavrin-no-bus");
  Session session;
  session.kind = Kind::wayland;
  session.wayland = *sway.socket();
  // The registry is announced in one burst, but a loaded machine may spread it: ask again a few
  // times before counting a missing global as a fault.
  Probe found;
  ASSERT_TRUE(support::eventually([&] {
    found = probe(session);
    return found.has_global("zwlr_layer_shell_v1");
  }, 30s)) << describe(found);
  EXPECT_TRUE(found.has_global("wl_compositor")) << describe(found);
  EXPECT_TRUE(found.has_global("wl_seat")) << describe(found);
  for (const auto& global : found.wayland_globals) EXPECT_GT(global.version, 0u) << global.interface;
  // The environment named no desktop: the globals show wlroots.
  EXPECT_EQ(found.session.family, Family::wlroots);
  EXPECT_FALSE(found.portal_answered);
  // A family the environment named is kept.
  session.family = Family::gnome;
  EXPECT_EQ(probe(session).session.family, Family::gnome);
}

// A socket that takes connections and never says a word, as a hung compositor does.
TEST(DesktopSessionProbe, ASilentCompositorOrNoneIsWaitedForOnlySoLong) {
  support::TempDir folder;
  const std::string path = (folder / "wayland-silent").string();
  const base::Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(wayland_globals(path, 300ms), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_EQ(wayland_globals((folder / "wayland-none").string(), 300ms), std::nullopt);
}

// The portal's answers from a stand-in on a private bus: python3-dbusmock serving two portal
// interfaces with their versions on the portal's object.
class StandInPortal : public testing::Test {
 protected:
  void SetUp() override {
    if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
    bus_.emplace();
    env_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_->address());
  }

  // Starts the stand-in with `interfaces` (name and version) and waits until it answers.
  void serve(const std::vector<Global>& interfaces) {
    std::string text =
        "import dbus\nBUS_NAME = 'org.freedesktop.portal.Desktop'\nMAIN_OBJ = '/org/freedesktop/portal/desktop'\n"
        "MAIN_IFACE = 'org.freedesktop.portal.Stand'\nSYSTEM_BUS = False\n\ndef load(mock, parameters):\n"
        "    mock.AddProperties('org.freedesktop.impl.portal.Secret', {'version': dbus.UInt32(9)})\n";
    for (const auto& entry : interfaces) {
      text += "    mock.AddProperties('" + entry.interface + "', {'version': dbus.UInt32(" +
              std::to_string(entry.version) + ")})\n";
    }
    support::write_file(template_ / "portal.py", text);
    support::Launch mock;
    mock.program = "/usr/bin/python3";
    mock.args = {"-m", "dbusmock", "--session", "-t", (template_ / "portal.py").string()};
    mock.env = {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}};
    portal_.emplace(mock);
    if (!support::eventually([&] { return portal_interfaces(5s).has_value() || !portal_->running(); }, 30s) ||
        !portal_->running()) {
      GTEST_SKIP() << "python3-dbusmock does not answer: " << portal_->err_so_far();
    }
  }

  std::optional<support::DbusDaemon> bus_;
  std::optional<support::ScopedEnv> env_;
  support::TempDir template_;
  std::optional<support::Child> portal_;
};

TEST_F(StandInPortal, ItsInterfacesAreReadWithTheirVersions) {
  serve({{"org.freedesktop.portal.GlobalShortcuts", 1}, {"org.freedesktop.portal.ScreenCast", 4}});
  if (IsSkipped()) return;
  Session x11;
  x11.kind = Kind::x11;
  const Probe found = probe(x11);
  ASSERT_TRUE(found.portal_answered);
  EXPECT_EQ(found.portal_version("org.freedesktop.portal.GlobalShortcuts"), 1u) << describe(found);
  EXPECT_EQ(found.portal_version("org.freedesktop.portal.ScreenCast"), 4u) << describe(found);
  // Only the portal's own interfaces: neither the bus's standard ones nor a backend's.
  for (const auto& entry : found.portal_interfaces) {
    EXPECT_TRUE(entry.interface.starts_with("org.freedesktop.portal.")) << entry.interface;
  }
  EXPECT_EQ(found.portal_version("org.freedesktop.impl.portal.Secret"), std::nullopt);
  // Outside Wayland the compositor is not asked.
  EXPECT_TRUE(found.wayland_globals.empty());
}

TEST_F(StandInPortal, APortalThatIsMissingOrSilentAnswersNothing) {
  // No portal on the bus at all.
  Session wayland;
  wayland.kind = Kind::wayland;
  wayland.wayland = "/nonexistent/wayland-none";
  EXPECT_FALSE(probe(wayland).portal_answered);
  // A portal that holds its name and never replies is waited for only so long.
  support::SilentService silent(bus_->address(), "org.freedesktop.portal.Desktop");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(portal_interfaces(300ms), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

}  // namespace
}  // namespace platform::desktop_session

// A dictation into a native Wayland window, as a user of a Wayland desktop makes it: `tavrin app`
// runs on XWayland under a headless sway, a GTK 3 window of its own backend has the focus, and
// `tavrin dictation start`/`stop` dictates. An X client can paste into no native window, so the
// text waits on the clipboard, where a Wayland client (wl-paste) finds it, and the event log says
// so instead of "pasted".

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/cloud_standin.hpp"
#include "support/nlohmann_json.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "support/xvfb.hpp"
#include "tavrin_launch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSaid = "Waiting on the clipboard.";

// A headless sway with XWayland, in a user namespace of its own: sway refuses to run as root.
// Its runtime folder holds the Wayland and IPC sockets; the X display is the one sway hands its
// own children.
class HeadlessSway {
 public:
  explicit HeadlessSway(const fs::path& folder) : run_(folder / "sway-run") {
    for (const char* program : {"sway", "swaymsg", "unshare", "wl-paste", "wl-copy"}) {
      if (!x11test::have(program)) {
        why_ = std::string(program) + " is not installed";
        return;
      }
    }
    fs::create_directories(run_);
    fs::permissions(run_, fs::perms::owner_all, fs::perm_options::replace);
    support::write_file(folder / "sway.conf", "output HEADLESS-1 resolution 1280x800\nxwayland enable\n");
    support::Launch launch;
    launch.program = "/usr/bin/unshare";
    launch.args = {"--user", "--map-user=1000", "--map-group=1000", "--", "sway", "-c", (folder / "sway.conf").string()};
    launch.env = {{"XDG_RUNTIME_DIR", run_.string()},
                  {"WLR_BACKENDS", "headless"},
                  {"WLR_LIBINPUT_NO_DEVICES", "1"},
                  {"WLR_RENDERER", "pixman"}};
    launch.unset_env = {"WAYLAND_DISPLAY", "DISPLAY", "SWAYSOCK"};
    launch.timeout = 600s;
    sway_.emplace(launch);
    const bool up = support::eventually([&] { return !socket("wayland-").empty() && !socket("sway-ipc.").empty(); }, 30s);
    if (!up) {
      why_ = "sway did not start: " + sway_->err_so_far();
      return;
    }
    const fs::path display = run_ / "display";
    (void)swaymsg({"exec", "echo $DISPLAY > " + display.string()});
    if (!support::eventually([&] { return support::read_file(display).find(':') != std::string::npos; }, 30s)) {
      why_ = "sway named no X display";
      return;
    }
    x_display_ = support::read_file(display);
    x_display_.erase(x_display_.find_last_not_of("\n") + 1);
  }

  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  std::string wayland() const { return socket("wayland-"); }
  const std::string& x_display() const { return x_display_; }

  support::Outcome swaymsg(std::vector<std::string> args) const {
    support::Launch launch;
    launch.program = "/usr/bin/swaymsg";
    launch.args = {"-s", socket("sway-ipc.")};
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    return support::run(launch);
  }

  // What a Wayland client of this desktop sees.
  std::map<std::string, std::string> client_env() const {
    return {{"WAYLAND_DISPLAY", wayland()}, {"XDG_RUNTIME_DIR", run_.string()}};
  }

 private:
  // The socket in the runtime folder whose name starts so (the lock files left out); empty when
  // there is none yet.
  std::string socket(const std::string& prefix) const {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(run_, error)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(prefix) && !name.ends_with(".lock") && entry.is_socket()) return entry.path().string();
    }
    return {};
  }

  fs::path run_;
  std::string why_;
  std::string x_display_;
  std::optional<support::Child> sway_;
};

// The focused window of sway's tree: its name and shell ("xdg_shell" for a native window).
std::string focused_window(const nlohmann::json& node) {
  if (node.value("focused", false) && node.contains("shell")) {
    return node.value("name", "") + " " + node.value("shell", "");
  }
  for (const char* children : {"nodes", "floating_nodes"}) {
    if (!node.contains(children)) continue;
    for (const auto& child : node[children]) {
      if (auto found = focused_window(child); !found.empty()) return found;
    }
  }
  return {};
}

TEST(WaylandPaste, ADictationIntoANativeWindowWaitsOnTheClipboard) {
  support::TempDir data;
  HeadlessSway sway(data.path());
  if (!sway.ok()) GTEST_SKIP() << sway.why();
  support::Launch probe;
  probe.program = "/usr/bin/python3";  // the system's, which has the GTK bindings
  probe.args = {"-c", "import gi; gi.require_version('Gtk', '3.0')"};
  if (support::run(probe).status != 0) GTEST_SKIP() << "the GTK 3 Python bindings are not installed";

  support::CloudStandIn standin;
  standin.script("POST", "/api/v1/speech-to-text", {{{"status", 200}, {"json", {{"text", kSaid}}}}});
  write_signed_in_account(data.path());
  support::write_file(data.path() / "onboarding-complete", "");
  support::write_file(data.path() / "settings.json",
                      R"({"language_detection": false, "recording_audio_behavior": "do_nothing", "ui_language": "en"})");
  support::Launch sox;
  sox.program = "/usr/bin/sox";
  sox.args = {"-n", "-r", "48000", "-c", "1", "-b", "16", (data.path() / "tone.wav").string(), "synth", "30", "sine", "440"};
  ASSERT_EQ(support::run(sox).status, 0);
  // Something of the user's own on the clipboard, which the dictation replaces.
  support::Launch copy;
  copy.program = "/usr/bin/wl-copy";
  copy.args = {"the user's own"};
  copy.env = sway.client_env();
  ASSERT_EQ(support::run(copy).status, 0);

  const fs::path run = data.path() / "run";
  fs::create_directories(run);
  fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
  auto launch = [&](std::vector<std::string> args) {
    auto l = tavrin_launch(data.path(), std::move(args));
    l.env["DISPLAY"] = sway.x_display();
    // The socket's whole path: the app's runtime folder is its own.
    l.env["WAYLAND_DISPLAY"] = sway.wayland();
    l.env["XDG_RUNTIME_DIR"] = run.string();
    l.env["XDG_SESSION_TYPE"] = "wayland";
    l.env["XDG_CURRENT_DESKTOP"] = "sway";
    l.env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
    l.env["TAVRIN_URL"] = standin.url();
    l.env["TAVRIN_AUDIO_FIXTURE"] = (data.path() / "tone.wav").string();
    return l;
  };
  auto app_launch = launch({"app", "--hidden"});
  app_launch.timeout = 600s;
  support::Child app(app_launch);
  ASSERT_TRUE(support::eventually([&] { return app_ready(data.path()); }, 60s)) << app.err_so_far();

  // Without a tray the app opens its window, on XWayland; the native window comes after it, so
  // that it has the focus.
  ASSERT_TRUE(support::eventually([&] {
    return sway.swaymsg({"-t", "get_tree"}).out.find("\"shell\": \"xwayland\"") != std::string::npos;
  }, 60s)) << sway.swaymsg({"-t", "get_tree"}).out;
  support::Launch window;
  window.program = "/usr/bin/python3";
  window.args = {"-c",
                 "import gi\n"
                 "gi.require_version('Gtk', '3.0')\n"
                 "from gi.repository import Gtk, GLib\n"
                 "w = Gtk.Window(title='native')\n"
                 "w.add(Gtk.Entry())\n"
                 "w.show_all()\n"
                 "GLib.timeout_add(300, lambda: print('ready', flush=True))\n"
                 "Gtk.main()\n"};
  window.env = sway.client_env();
  window.env["GDK_BACKEND"] = "wayland";
  window.env["NO_AT_BRIDGE"] = "1";
  window.timeout = 600s;
  support::Child native(window);
  ASSERT_TRUE(support::eventually([&] { return native.out_so_far().find("ready") != std::string::npos; }, 30s))
      << native.err_so_far();
  ASSERT_EQ(sway.swaymsg({"[title=\"native\"]", "focus"}).status, 0);
  const auto tree = sway.swaymsg({"-t", "get_tree"});
  ASSERT_EQ(focused_window(nlohmann::json::parse(tree.out)), "native xdg_shell") << tree.out;

  const auto started = support::run(launch({"dictation", "start"}));
  ASSERT_TRUE(exited_cleanly(started));
  std::this_thread::sleep_for(1500ms);
  const auto stopped = support::run(launch({"dictation", "stop"}));
  ASSERT_TRUE(exited_cleanly(stopped));

  const auto events = [&] { return support::read_file(data.path() / "logs" / "live.ndjson"); };
  ASSERT_TRUE(support::eventually([&] { return events().find(R"("phase":"on_clipboard")") != std::string::npos; }, 60s))
      << events() << support::read_file(data.path() / "logs" / "process.log");
  EXPECT_EQ(events().find(R"("phase":"pasted")"), std::string::npos) << events();
  const std::string log = support::read_file(data.path() / "logs" / "process.log");
  EXPECT_NE(log.find("left the dictation on the clipboard"), std::string::npos) << log;

  support::Launch paste;
  paste.program = "/usr/bin/wl-paste";
  paste.args = {"--no-newline"};
  paste.env = sway.client_env();
  const auto pasted = support::run(paste);
  EXPECT_EQ(pasted.status, 0) << pasted.err;
  EXPECT_EQ(pasted.out, kSaid);

  // The text stays in the history, as every dictation does.
  const auto history = support::run(launch({"history", "--json"}));
  EXPECT_NE(history.out.find(kSaid), std::string::npos) << history.out << history.err;

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(30s).status, 0) << app.err_so_far();
}

}  // namespace

// Dictations into a native Wayland window, as a user of a Wayland desktop makes them: `tavrin app`
// runs on XWayland under a headless sway, a GTK 3 text field of its own backend has the focus, and
// `tavrin dictation start`/`stop` dictates. sway offers the data-control clipboard and the virtual
// keyboard, so each text is pasted into the field for real, and the user's own clipboard (a text
// and a picture) is back after each, as a Wayland client (wl-paste) reads it. The same road then
// pastes into an XWayland window's field.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/wayland_data_control.hpp"
#include "support/cloud_standin.hpp"
#include "support/nlohmann_json.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "support/xvfb.hpp"
#include "tavrin_launch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSaid[] = {"One whole sentence.", "Two, with a comma.", "Three: ääkkönen.", "Four — a dash.",
                                 "Five, пять.",         "Six six six.",       "Seven (in brackets).", "Eight: 8.",
                                 "Nine, nine.",         "Ten, the last one."};
// The one dictation into an XWayland window after them.
constexpr const char* kIntoXWayland = "Eleven, into XWayland.";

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

// The field's whole text as the window last reported it.
std::string field_text(const std::string& events) {
  const auto at = events.rfind("entry ");
  if (at == std::string::npos) return {};
  const auto end = events.find('\n', at);
  try {
    return nlohmann::json::parse(events.substr(at + 6, end - at - 6)).get<std::string>();
  } catch (const std::exception&) {
    return {};
  }
}

TEST(WaylandPaste, TenDictationsIntoANativeFieldAndOneIntoAnXWaylandFieldArriveWholeWithTheClipboardBack) {
  support::TempDir data;
  HeadlessSway sway(data.path());
  if (!sway.ok()) GTEST_SKIP() << sway.why();
  support::Launch probe;
  probe.program = "/usr/bin/python3";  // the system's, which has the GTK bindings
  probe.args = {"-c", "import gi; gi.require_version('Gtk', '3.0')"};
  if (support::run(probe).status != 0) GTEST_SKIP() << "the GTK 3 Python bindings are not installed";

  support::CloudStandIn standin;
  std::vector<nlohmann::json> replies;
  for (const char* said : kSaid) replies.push_back({{"status", 200}, {"json", {{"text", said}}}});
  replies.push_back({{"status", 200}, {"json", {{"text", kIntoXWayland}}}});
  standin.script("POST", "/api/v1/speech-to-text", replies);
  write_signed_in_account(data.path());
  support::write_file(data.path() / "onboarding-complete", "");
  support::write_file(data.path() / "settings.json",
                      R"({"language_detection": false, "recording_audio_behavior": "do_nothing", "ui_language": "en"})");
  support::Launch sox;
  sox.program = "/usr/bin/sox";
  sox.args = {"-n", "-r", "48000", "-c", "1", "-b", "16", (data.path() / "tone.wav").string(), "synth", "30", "sine", "440"};
  ASSERT_EQ(support::run(sox).status, 0);

  // The user's own clipboard: a text and a picture, which this test serves as their application
  // would, through the compositor's socket.
  const std::string picture("\x89PNG\r\n\x1a\n\0\x01\xff tavrin", 19);
  std::shared_ptr<platform::wayland_data_control::Clipboard> users;
  {
    support::ScopedEnv wayland("WAYLAND_DISPLAY", sway.wayland());
    auto opened = platform::wayland_data_control::Clipboard::open();
    ASSERT_TRUE(opened) << opened.error().alternate();
    users = *opened;
  }
  ASSERT_TRUE(users->own({{"text/plain;charset=utf-8", {'m', 'i', 'n', 'e'}},
                          {"image/png", std::vector<std::uint8_t>(picture.begin(), picture.end())}}));
  const auto wl_paste = [&](std::vector<std::string> args) {
    support::Launch paste;
    paste.program = "/usr/bin/wl-paste";
    paste.args = std::move(args);
    paste.env = sway.client_env();
    return support::run(paste);
  };
  const auto clipboard_is_the_users = [&] {
    return wl_paste({"--list-types"}).out == "text/plain;charset=utf-8\nimage/png\n" &&
           wl_paste({"--no-newline", "--type", "text/plain;charset=utf-8"}).out == "mine" &&
           wl_paste({"--type", "image/png"}).out == picture;
  };
  ASSERT_TRUE(clipboard_is_the_users()) << wl_paste({"--list-types"}).out;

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
  app_launch.timeout = 900s;
  support::Child app(app_launch);
  ASSERT_TRUE(support::eventually([&] { return app_ready(data.path()); }, 60s)) << app.err_so_far();

  // Without a tray the app opens its window, on XWayland; the native window comes after it, so
  // that it has the focus.
  ASSERT_TRUE(support::eventually([&] {
    return sway.swaymsg({"-t", "get_tree"}).out.find("\"shell\": \"xwayland\"") != std::string::npos;
  }, 60s)) << sway.swaymsg({"-t", "get_tree"}).out;
  support::Launch window;
  window.program = support::in_tree("tests/support/wayland/native-window");
  window.args = {"--entry", "native"};
  window.env = sway.client_env();
  window.timeout = 900s;
  support::Child native(window);
  ASSERT_TRUE(support::eventually([&] { return native.out_so_far().find("ready") != std::string::npos; }, 60s))
      << native.err_so_far();
  // The window may show in sway's tree a little after its first frame.
  ASSERT_TRUE(support::eventually([&] { return sway.swaymsg({"[title=\"native\"]", "focus"}).status == 0; }, 30s))
      << sway.swaymsg({"-t", "get_tree"}).out;
  const auto tree = sway.swaymsg({"-t", "get_tree"});
  ASSERT_EQ(focused_window(nlohmann::json::parse(tree.out)), "native xdg_shell") << tree.out;

  const auto events = [&] { return support::read_file(data.path() / "logs" / "live.ndjson"); };
  const auto count = [](const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // One dictation into `field`: pasted, whole (once, after the earlier ones, from `from` on), and
  // the user's clipboard back after it.
  std::size_t pasted = 0;
  const auto dictate = [&](support::Child& field, const char* said, std::size_t& from) {
    SCOPED_TRACE(said);
    ASSERT_TRUE(exited_cleanly(support::run(launch({"dictation", "start"}))));
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(exited_cleanly(support::run(launch({"dictation", "stop"}))));
    ++pasted;
    ASSERT_TRUE(support::eventually([&] { return count(events(), R"("phase":"pasted")") == pasted; }, 60s))
        << events() << support::read_file(data.path() / "logs" / "process.log");
    std::string text;
    ASSERT_TRUE(support::eventually([&] {
      text = field_text(field.out_so_far());
      return text.find(said, from) != std::string::npos;
    }, 30s)) << field.out_so_far() << support::read_file(data.path() / "logs" / "process.log");
    EXPECT_EQ(count(text, said), 1u) << text;
    from = text.find(said, from) + std::strlen(said);
    EXPECT_TRUE(support::eventually(clipboard_is_the_users, 30s)) << wl_paste({"--list-types"}).out;
  };
  std::size_t from = 0;
  for (const char* said : kSaid) {
    dictate(native, said, from);
    if (testing::Test::HasFatalFailure()) return;
  }

  // The same road reaches an XWayland window: the chord through the seat, the clipboard through
  // XWayland's bridge.
  window.args = {"--entry", "--x11", "xwindow"};
  window.env["DISPLAY"] = sway.x_display();
  support::Child x_field(window);
  ASSERT_TRUE(support::eventually([&] { return x_field.out_so_far().find("ready") != std::string::npos; }, 60s))
      << x_field.err_so_far();
  ASSERT_TRUE(support::eventually([&] { return sway.swaymsg({"[title=\"xwindow\"]", "focus"}).status == 0; }, 30s));
  ASSERT_TRUE(support::eventually([&] {
    return focused_window(nlohmann::json::parse(sway.swaymsg({"-t", "get_tree"}).out)) == "xwindow xwayland";
  }, 30s));
  std::size_t x_from = 0;
  dictate(x_field, kIntoXWayland, x_from);
  EXPECT_EQ(events().find(R"("phase":"on_clipboard")"), std::string::npos) << events();

  // A sanitizer build's leak check at the end of a large process takes its time on a busy machine.
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(90s).status, 0) << app.err_so_far();
}

}  // namespace

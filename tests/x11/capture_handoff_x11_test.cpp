// A finished capture handed to another application on a real X server with a window manager:
// the app's paste chord brings the summary into the front window (Control+Shift+V where a
// terminal is in front), the copies are served on CLIPBOARD, and the window tests that choose
// the front application.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "capture_host/handoff.hpp"
#include "marvex_capture/bundle.hpp"
#include "marvex_capture/capture/platform.hpp"
#include "marvex_capture/capture/targets.hpp"
#include "marvex_capture/handoff.hpp"
#include "marvex_capture/publish.hpp"
#include "marvex_capture/sketch.hpp"
#include "paste/clipboard.hpp"
#include "platform/x11_clipboard.hpp"
#include "marvex_capture/model.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace desktop_platform = marvex_capture::capture::platform;
namespace handoff = marvex_capture::handoff;

class CaptureHandOffX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clipboards connect once and live until the process ends; a static made before them is
    // ended after them, so they never outlive their display. Each test has a process of its own.
    static x11test::Xvfb server({"-screen", "0", "1280x800x24"});
    if (!server.ok()) GTEST_SKIP() << server.why();
    support::Launch wm;
    wm.program = x11test::find_program("openbox");
    if (wm.program.empty()) GTEST_SKIP() << "openbox is not installed";
    openbox_.emplace(wm);
    ASSERT_TRUE(x11test::eventually([] { return x11test::window_manager_running(); }, 30s));
    desktop_platform::install(desktop_platform::linux_desktop());
    desktop_platform::reset_for_testing();
  }
  void TearDown() override {
    handoff::install_system_clipboard(nullptr);
    desktop_platform::install(nullptr);
    desktop_platform::reset_for_testing();
  }
  // A key window of the given size, named CLASS and TITLE and made active; ready once it has the
  // keyboard focus.
  std::unique_ptr<support::Child> window(const std::string& w, const std::string& h, const std::string& name) {
    support::Launch launch;
    launch.program = support::built(KEY_WINDOW_EXE);
    launch.args = {"--size", w, h, "0000ff", "--active", name, name + " notes"};
    // A window mapped while the window manager is still starting up may never be shown: it is
    // started again then.
    std::unique_ptr<support::Child> child;
    for (int attempt = 0; attempt < 3 && !child; ++attempt) {
      child = std::make_unique<support::Child>(launch);
      if (!x11test::eventually([&] { return child->err_so_far().find("ready") != std::string::npos; }, 15s)) child.reset();
    }
    EXPECT_TRUE(child != nullptr) << name << " was never shown";
    if (!child) return std::make_unique<support::Child>(launch);
    // In front and holding the keyboard, and still so a moment later: the window manager may
    // settle the focus a little later, and hands it back to an older window when it handles a
    // retried window's destruction late.
    const auto holds = [&] {
      const auto front = desktop_platform::current()->frontmost_app();
      return front && front->pid == child->pid() && desktop_platform::current()->focused_app_pid() == child->pid();
    };
    EXPECT_TRUE(x11test::eventually([&] {
      if (!holds()) return false;
      std::this_thread::sleep_for(500ms);
      return holds();
    }, 30s));
    return child;
  }

  std::optional<support::Child> openbox_;
};

// A bundle without key frames as the latest capture in CAPTURES, whose hand-off pastes its summary
// alone; gives the summary as the key window logs a paste of it ("\n" for each line break).
std::pair<std::string, std::string> publish_latest(const fs::path& captures) {
  const fs::path bundle = captures / "1.marvex";
  fs::create_directories(bundle);
  marvex_capture::model::MarvexBundle record;
  record.id = "1";
  record.created_at_ms = 1;
  record.duration_ms = 2'000;
  record.target.display_id = 1;
  record.transcript.source = "none";
  EXPECT_TRUE(marvex_capture::capture::publish_manifest(bundle, record).has_value());
  const auto loaded = handoff::load_bundle("latest");
  EXPECT_TRUE(loaded.has_value()) << loaded.error().message();
  if (!loaded) return {};
  const std::string summary = marvex_capture::sketch::summary_markdown(loaded->second, loaded->first);
  std::string shown;
  for (char c : summary) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
  return {summary, shown};
}

// The app's own clipboard, as its host hands it to the library.
void install_app_clipboard() {
  handoff::install_system_clipboard(
      std::make_shared<tavrin::capture_host::PasteboardClipboard>(&tavrin::paste::general_pasteboard));
}

TEST_F(CaptureHandOffX11, ThePasteChordBringsTheSummaryIntoTheFrontWindow) {
  support::TempDir captures;
  support::ScopedEnv folder("MARVEX_CAPTURES_DIR", captures.path().string());
  const auto [summary, shown] = publish_latest(captures.path());
  install_app_clipboard();
  tavrin::capture_host::PasteChord chord;
  auto probe = window("300", "200", "Probe");
  EXPECT_FALSE(marvex_capture::capture::is_frontmost_terminal());
  ASSERT_TRUE(handoff::paste_bundle_with("latest", chord).has_value());
  EXPECT_TRUE(x11test::eventually([&] { return probe->err_so_far().find("paste " + shown) != std::string::npos; }, 30s))
      << probe->err_so_far();
  std::string copied;
  EXPECT_EQ(x11test::run({"xclip", "-o", "-selection", "clipboard"}, &copied), 0);
  EXPECT_EQ(copied, summary);

  // XTerm in front is a terminal: the chord holds Shift as well.
  auto terminal = window("300", "200", "XTerm");
  EXPECT_TRUE(marvex_capture::capture::is_frontmost_terminal());
  ASSERT_TRUE(handoff::paste_bundle_with("latest", chord).has_value());
  EXPECT_TRUE(x11test::eventually([&] { return terminal->err_so_far().find("paste " + shown) != std::string::npos; }, 30s))
      << terminal->err_so_far();
  EXPECT_NE(terminal->err_so_far().find("press Shift_L"), std::string::npos) << terminal->err_so_far();
}

// A modifier the user still holds would turn the posted chord into another one: the paste waits
// for its release, and goes ahead with it held once 350 ms have passed. The key window's log
// gives the order in which the server delivered the keys.
TEST_F(CaptureHandOffX11, AHeldControlDelaysThePasteUntilItIsReleased) {
  support::TempDir captures;
  support::ScopedEnv folder("MARVEX_CAPTURES_DIR", captures.path().string());
  const std::string shown = publish_latest(captures.path()).second;
  install_app_clipboard();
  tavrin::capture_host::PasteChord chord;
  auto probe = window("300", "200", "Probe");
  const auto hold_control = [&] {
    const std::size_t from = probe->err_so_far().size();
    EXPECT_EQ(x11test::run({"xdotool", "keydown", "ctrl"}), 0);
    EXPECT_TRUE(x11test::eventually([] { return desktop_platform::modifier_flags() == 0x40000; }, 30s));
    return from;
  };
  const auto pasted_since = [&](std::size_t from) {
    EXPECT_TRUE(x11test::eventually(
        [&] { return probe->err_so_far().find("paste " + shown, from) != std::string::npos; }, 30s))
        << probe->err_so_far().substr(from);
    return probe->err_so_far().substr(from);
  };

  // Let go while the paste waits: the chord's V comes after the release.
  auto from = hold_control();
  base::Result<void> result;
  {
    std::jthread paste([&] { result = handoff::paste_bundle_with("latest", chord); });
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(probe->err_so_far().find("press v", from), std::string::npos) << "pasted while Control was held";
    EXPECT_EQ(x11test::run({"xdotool", "keyup", "ctrl"}), 0);
  }
  ASSERT_TRUE(result.has_value()) << result.error().message();
  auto log = pasted_since(from);
  EXPECT_LT(log.find("release Control_L"), log.find("press v")) << log;

  // Held on, the wait gives up: V arrives while the user's Control is still down. The first
  // chord's own release of Control may reach the log after this part begins, so the order is read
  // from this part's press of Control on.
  from = hold_control();
  result = handoff::paste_bundle_with("latest", chord);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  log = pasted_since(from);
  const std::size_t held = log.find("press Control_L");
  ASSERT_NE(held, std::string::npos) << log;
  EXPECT_LT(log.find("press v", held), log.find("release Control_L", held)) << log;
  EXPECT_EQ(x11test::run({"xdotool", "keyup", "ctrl"}), 0);
}

// The capture's own window in front (a panel, a capsule) is no place to paste into: the hand-off
// brings the application the user last worked in back to the front and gives it the keyboard.
TEST_F(CaptureHandOffX11, TheLastExternalApplicationIsBroughtBackToTheFront) {
  const auto own = static_cast<std::int32_t>(::getpid());
  auto probe = window("300", "200", "Probe");
  desktop_platform::ensure_external_app_active();  // the front one is external: it is remembered
  auto panel = window("300", "200", "Panel");
  // The panel's window claims this process, as the app's own windows do.
  std::string id;
  ASSERT_EQ(x11test::run({"xdotool", "getactivewindow"}, &id), 0);
  ASSERT_EQ(x11test::run({"xprop", "-id", id.substr(0, id.find('\n')), "-f", "_NET_WM_PID", "32c", "-set",
                          "_NET_WM_PID", std::to_string(own)}),
            0);
  ASSERT_TRUE(x11test::eventually([&] {
    const auto front = desktop_platform::current()->frontmost_app();
    return front && front->pid == own;
  }, 30s));

  desktop_platform::ensure_external_app_active();
  EXPECT_TRUE(x11test::eventually([&] {
    const auto front = desktop_platform::current()->frontmost_app();
    return front && front->pid == probe->pid() && front->name == "Probe";
  }, 30s));
  EXPECT_TRUE(x11test::eventually([&] { return desktop_platform::current()->focused_app_pid() == probe->pid(); }, 30s));
  // In front of the panel in the stacking order too.
  EXPECT_TRUE(x11test::eventually([&] { return desktop_platform::front_window_owned_by(probe->pid(), own); }, 30s));
}

// The library's own clipboard, for a process without the app's: text under the three text
// targets, a picture as "image/png".
TEST_F(CaptureHandOffX11, TheLibrarysClipboardServesTextAndPictures) {
  ASSERT_TRUE(handoff::copy_string_to_clipboard("plain words").has_value());
  std::string out;
  EXPECT_EQ(x11test::run({"xclip", "-o", "-selection", "clipboard"}, &out), 0);
  EXPECT_EQ(out, "plain words");
  EXPECT_EQ(x11test::run({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}, &out), 0);
  for (const char* target : {"UTF8_STRING", "STRING", "text/plain;charset=utf-8"})
    EXPECT_NE(out.find(target), std::string::npos) << out;
  const std::string png = "\x89PNG\r\n\x1a\n and the rest";
  ASSERT_TRUE(handoff::copy_png_to_clipboard({reinterpret_cast<const unsigned char*>(png.data()), png.size()}));
  EXPECT_EQ(x11test::run({"xclip", "-o", "-selection", "clipboard", "-t", "image/png"}, &out), 0);
  EXPECT_EQ(out, png);
}

// X11 drops a selection with its owner: a copy made by a process that then ends stays on the
// clipboard when a clipboard manager runs, which takes it over (SAVE_TARGETS).
TEST_F(CaptureHandOffX11, AClipboardManagerKeepsTheCopyOfAnEndingOwner) {
  support::Launch launch;
  launch.program = support::built(CLIPBOARD_MANAGER_EXE);
  support::Child manager(launch);
  ASSERT_TRUE(x11test::eventually([&] { return manager.err_so_far().find("ready") != std::string::npos; }, 30s));
  {
    auto owner = ::platform::x11::Clipboard::open();
    ASSERT_TRUE(owner.has_value()) << owner.error().message();
    ASSERT_TRUE((*owner)->own({{"UTF8_STRING", {'k', 'e', 'p', 't'}}}).has_value());
  }
  EXPECT_TRUE(x11test::eventually([&] { return manager.err_so_far().find("saved kept") != std::string::npos; }, 30s))
      << manager.err_so_far();
  std::string out;
  EXPECT_EQ(x11test::run({"xclip", "-o", "-selection", "clipboard"}, &out), 0);
  EXPECT_EQ(out, "kept");
}

// capture-run hands a bundle off as the app would, without it: its copy outlives it where a
// clipboard manager runs, and its paste brings a terminal the sheet's path and anything else the
// picture, each followed by the summary.
TEST_F(CaptureHandOffX11, CaptureRunHandsABundleOffWithoutTheApp) {
  support::TempDir captures;
  const fs::path bundle = captures / "1.marvex";
  fs::create_directories(bundle);
  marvex_capture::model::MarvexBundle record;
  record.id = "1";
  record.created_at_ms = 1;
  record.duration_ms = 2'000;
  record.target.display_id = 1;
  record.transcript.source = "none";
  record.contact_sheet = "contact-sheet.png";
  marvex_capture::model::Keyframe frame;
  frame.index = 1;
  frame.file = "frames/frame-01.png";
  record.keyframes.push_back(frame);
  support::write_file(bundle / "contact-sheet.png", "PNG bytes");
  ASSERT_TRUE(marvex_capture::capture::publish_manifest(bundle, record).has_value());
  const auto published = marvex_capture::bundle::load_bundle_in(std::nullopt, bundle);
  ASSERT_TRUE(published.has_value()) << published.error().message();
  const std::string summary = marvex_capture::sketch::summary_markdown(published->second, published->first);
  std::string shown;
  for (char c : summary) shown += c == '\n' ? std::string("\\n") : std::string(1, c);

  support::Launch run;
  run.program = support::built(CAPTURE_RUN_EXE);
  run.env["MARVEX_CAPTURES_DIR"] = captures.path().string();
  // Without a clipboard manager a child of capture-run serves the copy once it has ended, until
  // another client takes the clipboard.
  run.args = {"handoff", "copy", "latest"};
  auto copied = support::run(run);
  ASSERT_EQ(copied.status, 0) << copied.err;
  std::string out;
  EXPECT_EQ(x11test::run({"xclip", "-o", "-selection", "clipboard"}, &out), 0);
  EXPECT_EQ(out, summary);
  // With one, the manager keeps it.
  support::Launch launch;
  launch.program = support::built(CLIPBOARD_MANAGER_EXE);
  support::Child manager(launch);
  ASSERT_TRUE(x11test::eventually([&] { return manager.err_so_far().find("ready") != std::string::npos; }, 30s));
  copied = support::run(run);
  ASSERT_EQ(copied.status, 0) << copied.err;
  EXPECT_TRUE(x11test::eventually([&] { return manager.err_so_far().find("saved [marvex") != std::string::npos; }, 30s))
      << manager.err_so_far();
  EXPECT_EQ(x11test::run({"xclip", "-o", "-selection", "clipboard"}, &out), 0);
  EXPECT_EQ(out, summary);

  auto ghostty = window("300", "200", "Ghostty");
  run.args = {"handoff", "paste", "latest"};
  auto pasted = support::run(run);
  ASSERT_EQ(pasted.status, 0) << pasted.err;
  EXPECT_EQ(pasted.out, "paste text: " + (bundle / "contact-sheet.png").string() + "\npaste text: " + shown + "\n");
  auto firefox = window("300", "200", "Firefox");
  pasted = support::run(run);
  ASSERT_EQ(pasted.status, 0) << pasted.err;
  EXPECT_EQ(pasted.out, "paste png: 9 bytes\npaste text: " + shown + "\n");

  // A bad reference pastes nothing.
  run.args = {"handoff", "paste", "nothing-here"};
  pasted = support::run(run);
  EXPECT_EQ(pasted.status, 1);
  EXPECT_NE(pasted.err.find("Bundle directory not found"), std::string::npos) << pasted.err;
  EXPECT_EQ(x11test::run({"xclip", "-o", "-selection", "clipboard"}, &out), 0);
  EXPECT_EQ(out, summary);  // the refused paste changed nothing

  // Without key frames the summary alone is pasted; a record whose contact sheet lies outside its
  // folder pastes nothing.
  const auto publish = [&](const std::string& id, const std::string& sheet) {
    const fs::path folder = captures / (id + ".marvex");
    fs::create_directories(folder);
    auto other = record;
    other.id = id;
    other.contact_sheet = sheet;
    if (sheet.empty()) other.keyframes.clear();
    EXPECT_TRUE(marvex_capture::capture::publish_manifest(folder, other).has_value());
    return folder;
  };
  const fs::path plain = publish("2", "");
  const auto plain_loaded = marvex_capture::bundle::load_bundle_in(std::nullopt, plain);
  ASSERT_TRUE(plain_loaded.has_value()) << plain_loaded.error().message();
  std::string plain_shown;
  for (char c : marvex_capture::sketch::summary_markdown(plain_loaded->second, plain_loaded->first))
    plain_shown += c == '\n' ? std::string("\\n") : std::string(1, c);
  run.args = {"handoff", "paste", plain.string()};
  pasted = support::run(run);
  ASSERT_EQ(pasted.status, 0) << pasted.err;
  EXPECT_EQ(pasted.out, "paste text: " + plain_shown + "\n");
  support::write_file(captures / "secret.png", "not the capture's");
  run.args = {"handoff", "paste", publish("3", "../secret.png").string()};
  pasted = support::run(run);
  EXPECT_EQ(pasted.status, 1);
  EXPECT_NE(pasted.err.find("Could not read contact sheet"), std::string::npos) << pasted.err;
  EXPECT_EQ(pasted.out, "");
  EXPECT_EQ(x11test::run({"xclip", "-o", "-selection", "clipboard"}, &out), 0);
  EXPECT_EQ(out, marvex_capture::sketch::summary_markdown(plain_loaded->second, plain_loaded->first));
}

// The focused application counts as the front one only with a window of its own big enough to
// be worked in; this process, with no window, never owns the front window.
TEST_F(CaptureHandOffX11, TheWindowTestsOfTheFrontApplication) {
  const auto own = static_cast<std::int32_t>(::getpid());
  auto probe = window("300", "200", "Probe");
  EXPECT_TRUE(x11test::eventually([&] { return desktop_platform::focused_app_window(own) == probe->pid(); }, 30s));
  EXPECT_FALSE(desktop_platform::focused_app_window(probe->pid()));  // the focused one itself
  EXPECT_TRUE(desktop_platform::front_window_owned_by(probe->pid(), own));
  EXPECT_FALSE(desktop_platform::front_window_owned_by(own, own));
  EXPECT_FALSE(desktop_platform::front_window_owned_by(0, own));
  auto tiny = window("20", "10", "Tiny");
  EXPECT_TRUE(x11test::eventually([&] { return desktop_platform::current()->focused_app_pid() == tiny->pid(); }, 30s));
  EXPECT_FALSE(desktop_platform::focused_app_window(own));
}

}  // namespace

// The app's own copies as a native Wayland application reads them: `tavrin app --hidden` on a
// headless sway of the test's own, with its XWayland and without any X server, a tray and the
// desktop portal's Screenshot (a stand-in) on the desktop's bus. The tray's "Copy Last Meeting
// Transcript" and a screenshot's copy are read back by wl-paste, as a native client pastes, with
// the types the X clipboard offers them in (a screenshot needs the X server's displays).

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/screencast_standin.hpp"
#include "support/temp_dir.hpp"
#include "support/tray_host.hpp"
#include "support/wayland_desktop.hpp"
#include "support/xvfb.hpp"
#include "tavrin_launch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct CopyCase {
  const char* name;
  waylandtest::XServer x_server;
};

void PrintTo(const CopyCase& c, std::ostream* out) { *out << c.name; }

// The lines of a wl-paste --list-types answer.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The tray's row whose label is `label`, anywhere in the menu; none while there is none.
std::optional<std::int32_t> row_labelled(const support::TrayMenuNode& node, const std::string& label) {
  if (node["label"] == label && node["visible"] != "false") return node.id;
  for (const auto& child : node.children) {
    if (auto found = row_labelled(child, label)) return found;
  }
  return std::nullopt;
}

class WaylandCopies : public ::testing::TestWithParam<CopyCase> {
 protected:
  void SetUp() override {
    if (!x11test::have("wl-paste") || !x11test::have("convert")) GTEST_SKIP() << "wl-clipboard and ImageMagick come with scripts/setup";
    desktop_.emplace(waylandtest::Compositor::sway, std::vector<std::string>{}, GetParam().x_server);
    if (!desktop_->ok()) {
      if (desktop_->unavailable()) GTEST_SKIP() << desktop_->why();
      FAIL() << desktop_->why();
    }
    support::write_file(data_ / "settings.json",
                        R"({"language_detection": false, "ui_language": "en", "meetings": {"enabled": true}})");
    support::write_file(data_ / "onboarding-complete", "");
    const fs::path meeting = data_ / "meetings" / "m1";
    fs::create_directories(meeting);
    support::write_file(meeting / "manifest.json",
                        R"({"schema_version":1,"id":"m1","title":"Budget review","status":"complete",)"
                        R"("created_at_ms":1741946400000,"duration_ms":20000,"app":"Zoom",)"
                        R"("system":{"file":"system.wav","samples":0,"dropped_packets":0,"text":"whole"},)"
                        R"("microphone":{"file":"microphone.wav","samples":0,"dropped_packets":0,"text":"whole"}})");
    support::write_file(meeting / "transcript.ndjson",
                        R"({"source":"system","start_ms":0,"end_ms":5000,"text":"Welcome to the budget review.","speaker":"SPEAKER_00","name":"Mari"})"
                        "\n");
    support::write_file(meeting / "transcript.md", "# Budget review\n");
    // The desktop's screenshot: a small picture of one colour, as the portal hands it over.
    support::Launch convert;
    convert.program = "/usr/bin/convert";
    convert.args = {"-size", "64x48", "xc:#3366cc", (data_ / "desktop.png").string()};
    ASSERT_EQ(support::run(convert).status, 0);
    tray_.emplace(desktop_->bus());
    portal_.emplace(desktop_->bus(), fs::path());
    portal_->set_screenshot(data_ / "desktop.png");
  }

  void TearDown() override {
    if (!app_) return;
    app_->signal(SIGTERM);
    EXPECT_EQ(app_->wait(60s).status, 0) << app_->err_so_far();
  }

  support::Launch launch(std::vector<std::string> args) const {
    auto l = tavrin_launch(data_.path(), std::move(args));
    l.env["XDG_DATA_HOME"] = (data_ / "share").string();
    return desktop_->inside(l);
  }
  support::Outcome tavrin(std::vector<std::string> args) const { return support::run(launch(std::move(args))); }
  std::string process_log() const {
    std::error_code missing;
    const auto file = data_ / "logs" / "process.log";
    return fs::exists(file, missing) ? support::read_file(file) : std::string();
  }
  support::Outcome wl_paste(std::vector<std::string> args) const {
    args.insert(args.begin(), "wl-paste");
    return desktop_->run(args);
  }

  std::optional<waylandtest::Desktop> desktop_;
  support::TempDir data_;
  std::optional<support::FakeStatusWatcher> tray_;
  std::optional<support::FakeScreenCast> portal_;
  std::optional<support::Child> app_;
};

TEST_P(WaylandCopies, TheTraysCopyAndAScreenshotsCopyReachANativeClientWithTheirTypes) {
  auto l = launch({"app", "--hidden"});
  l.timeout = 600s;
  app_.emplace(l);
  ASSERT_TRUE(support::eventually([&] { return app_ready(data_.path()); }, 90s)) << app_->err_so_far() << process_log();
  ASSERT_TRUE(support::eventually([&] { return !tray_->registered().empty(); }, 30s)) << process_log();
  support::TrayHost host(desktop_->bus(), tray_->registered().front());

  // The tray's copy of the last meeting's transcript.
  std::optional<std::int32_t> copy;
  ASSERT_TRUE(support::eventually([&] { return (copy = row_labelled(host.layout().second, "Copy Last Meeting Transcript")).has_value(); }, 30s));
  ASSERT_TRUE(host.click(*copy));
  std::vector<std::string> types;
  EXPECT_TRUE(support::eventually([&] {
    types = lines_of(wl_paste({"--list-types"}).out);
    return has(types, "text/plain;charset=utf-8");
  }, 30s)) << testing::PrintToString(types) << process_log();
  for (const char* type : {"UTF8_STRING", "text/plain"}) EXPECT_TRUE(has(types, type)) << type;
  const auto text = wl_paste({"--no-newline", "--type", "text/plain;charset=utf-8"});
  EXPECT_NE(text.out.find("Welcome to the budget review."), std::string::npos) << text.out << text.err;

  // A screenshot: the picture on the clipboard, with the saved file's address beside it. Without
  // an X server the app knows no display to take (its displays come from XRandR) and refuses.
  if (GetParam().x_server == waylandtest::XServer::none) {
    EXPECT_EQ(process_log().find("no clipboard road"), std::string::npos) << process_log();
    return;
  }
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "labs.screenshots", "on"})));
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "screenshots.folder", (data_ / "shots").string()})));
  const auto shot = tavrin({"screenshot"});
  ASSERT_EQ(shot.status, 0) << shot.out << shot.err << process_log();
  EXPECT_TRUE(support::eventually([&] {
    types = lines_of(wl_paste({"--list-types"}).out);
    return has(types, "image/png");
  }, 30s)) << testing::PrintToString(types) << process_log();
  EXPECT_TRUE(has(types, "text/uri-list")) << testing::PrintToString(types);
  const auto png = wl_paste({"--type", "image/png"});
  EXPECT_EQ(png.out.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  const auto saved = wl_paste({"--no-newline", "--type", "text/uri-list"});
  EXPECT_NE(saved.out.find("file://"), std::string::npos) << saved.out;
  EXPECT_EQ(process_log().find("no clipboard road"), std::string::npos) << process_log();
}

INSTANTIATE_TEST_SUITE_P(Sway, WaylandCopies,
                         ::testing::Values(CopyCase{"with_xwayland", waylandtest::XServer::xwayland},
                                           CopyCase{"without_x", waylandtest::XServer::none}),
                         [](const ::testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

}  // namespace

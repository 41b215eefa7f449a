// A Kivra window seen by a screen reader: the test app on a private desktop with an accessibility
// bus, read and pressed by a small client on the system's libatspi bindings.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "atspi/atspi_desktop.hpp"
#include "base/json_tree.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "tavrin_launch.hpp"

namespace {

using namespace std::chrono_literals;
using atspi_desktop::Desktop;

bool atspi_bindings() {
  support::Launch probe;
  probe.program = atspi_desktop::kPython;
  probe.args = {"-c", "import gi; gi.require_version('Atspi', '2.0')"};
  probe.timeout = 10000ms;
  return support::run(probe).status == 0;
}

// One JSON answer of the client.
std::optional<base::json::Value> ask(const std::vector<std::string>& args) {
  support::Launch launch;
  launch.program = atspi_desktop::kPython;
  launch.args = {support::in_tree("tests/x11/programs/atspi_client.py").string()};
  launch.args.insert(launch.args.end(), args.begin(), args.end());
  launch.timeout = 30000ms;
  const auto outcome = support::run(launch);
  if (outcome.status != 0) return std::nullopt;
  auto parsed = base::json::parse(outcome.out);
  if (!parsed) return std::nullopt;
  return *parsed;
}

const base::json::Value* find(const base::json::Value& node, const std::string& name, const std::string& role) {
  if (node.value("name", "") == name && node.value("role", "") == role) return &node;
  if (!node.contains("children")) return nullptr;
  for (const auto& child : node.at("children")) {
    if (const auto* found = find(child, name, role)) return found;
  }
  return nullptr;
}

// The window's rectangle on the screen as the X server has it: x, y, width, height.
std::optional<std::array<int, 4>> window_rect(const std::string& title) {
  support::Launch launch;
  launch.program = "/usr/bin/xwininfo";
  launch.args = {"-name", title};
  const auto outcome = support::run(launch);
  std::array<int, 4> rect{};
  static const std::array<std::regex, 4> kFields{
      std::regex("Absolute upper-left X: +(-?[0-9]+)"), std::regex("Absolute upper-left Y: +(-?[0-9]+)"),
      std::regex("Width: +([0-9]+)"), std::regex("Height: +([0-9]+)")};
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    std::smatch m;
    if (!std::regex_search(outcome.out, m, kFields[i])) return std::nullopt;
    rect[i] = std::stoi(m[1]);
  }
  // An unmapped window has no place on the screen.
  if (outcome.out.find("IsViewable") == std::string::npos) return std::nullopt;
  return rect;
}
std::optional<std::pair<int, int>> window_origin(const std::string& title) {
  const auto rect = window_rect(title);
  if (!rect) return std::nullopt;
  return std::pair{(*rect)[0], (*rect)[1]};
}

std::string compact(const base::json::Value& v) { return base::json::to_text(v, base::json::Style::compact); }

// The frames of the Kivra applications the client finds.
std::vector<base::json::Value> kivra_frames() {
  std::vector<base::json::Value> frames;
  const auto tree = ask({"tree"});
  if (!tree) return frames;
  for (const auto& app : tree->at("apps")) {
    for (const auto& child : app.at("children")) {
      if (child.value("role", "") == "frame") frames.push_back(child);
    }
  }
  return frames;
}

class KivraAtspi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::filesystem::exists(atspi_desktop::kLauncher)) {
      skip_ = "at-spi2-core is not installed";
    } else if (!support::DbusDaemon::available()) {
      skip_ = "dbus-daemon is not installed";
    } else if (!atspi_bindings()) {
      skip_ = "the libatspi Python bindings are not installed";
    } else {
      // Room for the whole of Tavrin's 980 x 760 window, which a test clicks into.
      desktop_ = new Desktop({"-screen", "0", "1400x1000x24"});
    }
  }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_TRUE(desktop_->xvfb.ok()) << desktop_->xvfb.why();
    // Toolkit accessibility on, as the desktop's setting would turn it on.
    support::Launch enable;
    enable.program = "/usr/bin/gdbus";
    enable.args = {"call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method",
                   "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled", "<true>"};
    // The launcher takes its name on the session bus a moment after it starts.
    support::Outcome outcome;
    ASSERT_TRUE(support::eventually([&] { return (outcome = support::run(enable)).status == 0; }, 30000ms))
        << outcome.err;
  }
  static std::unique_ptr<support::Child> start_app(std::map<std::string, std::string> env = {},
                                                   std::vector<std::string> args = {}) {
    support::Launch launch;
    launch.program = support::built(KIVRA_TEST_APP);
    launch.args = std::move(args);
    launch.args.emplace_back("--accessible");
    launch.env = std::move(env);
    launch.env.emplace("KIVRA_A11Y_LOG", "1");
    launch.timeout = 120000ms;
    return std::make_unique<support::Child>(launch);
  }
  static inline Desktop* desktop_ = nullptr;
  static inline std::string skip_;
};

TEST_F(KivraAtspi, AClientReadsThePressesTheButtonAndReadsTheFields) {
  auto app = start_app();
  ASSERT_TRUE(support::eventually([] { return window_origin("Kivra test app").has_value(); }, 60000ms))
      << app->err_so_far();
  std::string err = app->err_so_far();
  EXPECT_EQ(err.find("a11y update"), std::string::npos) << "a tree before any client asked: " << err;
  // The application shows its window once the client's first call asked for the tree.
  std::optional<base::json::Value> tree;
  const base::json::Value* save = nullptr;
  ASSERT_TRUE(support::eventually(
      [&] {
        tree = ask({"tree"});
        if (!tree || tree->at("apps").size() != 1) return false;
        save = find(tree->at("apps")[0], "Save", "push button");
        return save != nullptr;
      },
      60000ms))
      << (tree ? base::json::to_text(*tree) : std::string("no answer")) << app->err_so_far();
  err += app->err_so_far();
  EXPECT_NE(err.find("kivra: a11y \"main\": activated"), std::string::npos) << err;
  EXPECT_NE(err.find("kivra: a11y update: "), std::string::npos) << err;
  const auto& root = tree->at("apps")[0];
  ASSERT_EQ(root.at("children").size(), 1u);
  EXPECT_EQ(root.at("children")[0].at("role"), "frame");

  // Extents: the window's origin plus the button's bounds at scale 1 (padding 20, 80 x 28).
  const auto origin = window_origin("Kivra test app");
  ASSERT_TRUE(origin);
  EXPECT_EQ(compact(save->at("extents")),
            "[" + std::to_string(origin->first + 20) + "," + std::to_string(origin->second + 20) + ",80,28]");
  EXPECT_EQ(save->at("actions")[0], "click");

  // The text field's text, and only bullets of the secure one.
  const auto* name = find(root, "", "entry");
  ASSERT_NE(name, nullptr) << base::json::to_text(root);
  EXPECT_EQ(name->value("text", ""), "Hello");
  const auto* secret = find(root, "", "password text");
  ASSERT_NE(secret, nullptr);
  const std::string bullets = secret->value("text", "");
  EXPECT_EQ(bullets.find("hunter2"), std::string::npos);
  EXPECT_NE(bullets.find("\u2022"), std::string::npos) << bullets;

  const auto pressed = ask({"press", "Save"});
  ASSERT_TRUE(pressed);
  EXPECT_EQ(pressed->at("pressed"), true);
  EXPECT_TRUE(support::eventually(
      [&] { return app->out_so_far().find("kivra-test-app: press save") != std::string::npos; }, 30000ms));
  err += app->err_so_far();
  EXPECT_TRUE(std::regex_search(err, std::regex("kivra: a11y \"main\": queued on Click NodeId\\([0-9]+\\)"))) << err;
}

TEST_F(KivraAtspi, TheLogSwitchZeroKeepsTheDiagnosticsQuiet) {
  auto app = start_app({{"KIVRA_A11Y_LOG", "0"}});
  ASSERT_TRUE(support::eventually([] { return kivra_frames().size() == 1; }, 60000ms)) << app->err_so_far();
  ASSERT_EQ(ask({"press", "Save"})->at("pressed"), true);
  EXPECT_TRUE(support::eventually(
      [&] { return app->out_so_far().find("kivra-test-app: press save") != std::string::npos; }, 30000ms));
  EXPECT_EQ(app->err_so_far().find("kivra: a11y"), std::string::npos);
}

TEST_F(KivraAtspi, WithoutASessionBusTheWindowRunsWithNoLink) {
  auto app = start_app({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
  ASSERT_TRUE(support::eventually([] { return window_origin("Kivra test app").has_value(); }, 60000ms))
      << app->err_so_far();
  const auto tree = ask({"tree"});
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->at("apps").size(), 0u);
  std::string err;
  EXPECT_TRUE(support::eventually(
      [&] { return (err += app->err_so_far()).find("kivra: a11y \"main\": no link: no session bus") != std::string::npos; },
      30000ms))
      << err;
  EXPECT_TRUE(app->running());
}

// The names of the Kivra frames the client finds, sorted, when it finds one application.
std::vector<std::string> frame_names() {
  std::vector<std::string> names;
  const auto tree = ask({"tree"});
  if (!tree || tree->at("apps").size() != 1) return names;
  for (const auto& child : tree->at("apps")[0].at("children")) {
    if (child.value("role", "") == "frame") names.push_back(child.value("name", ""));
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(KivraAtspi, AShownOverlayIsAnotherWindowOfTheApplicationUntilItHides) {
  support::TempDir dir;
  auto app = start_app({}, {"--overlay", dir.path().string()});
  ASSERT_TRUE(support::eventually(
      [&] { return app->out_so_far().find("kivra-test-app: overlay shown") != std::string::npos; }, 60000ms))
      << app->err_so_far();
  const std::vector<std::string> both{"Kivra test app", "live text"};
  std::vector<std::string> names;
  ASSERT_TRUE(support::eventually([&] { return (names = frame_names()) == both; }, 60000ms))
      << testing::PrintToString(names) << app->err_so_far();
  // The overlay's frame lies where the X server put its panel.
  std::string extents;
  const auto placed = [&] {
    const auto tree = ask({"tree"});
    const auto rect = window_rect("live text");
    if (!tree || tree->at("apps").size() != 1 || !rect) return false;
    const auto* frame = find(tree->at("apps")[0], "live text", "frame");
    if (frame == nullptr) return false;
    extents = compact(frame->at("extents")) + " on screen " + compact(base::json::Value(*rect));
    return compact(frame->at("extents")) == compact(base::json::Value(*rect));
  };
  EXPECT_TRUE(support::eventually(placed, 30000ms)) << extents;

  support::write_file(dir.path() / "hide", "");
  EXPECT_TRUE(support::eventually([&] { return (names = frame_names()) == std::vector<std::string>{"Kivra test app"}; },
                                  30000ms))
      << testing::PrintToString(names);
  support::write_file(dir.path() / "show", "");
  EXPECT_TRUE(support::eventually([&] { return (names = frame_names()) == both; }, 30000ms))
      << testing::PrintToString(names) << app->err_so_far();
  support::write_file(dir.path() / "quit", "");
  const auto outcome = app->wait(60000ms);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
}

// `tavrin app` on the private desktop, with a data folder of its own.
struct TavrinApp {
  TavrinApp() {
    std::filesystem::create_directories(data.path() / "run");
    std::filesystem::permissions(data.path() / "run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    support::write_file(data.path() / "settings.json", R"({"language_detection": false, "ui_language": "en"})");
  }
  support::Launch launch(std::vector<std::string> args) const {
    auto l = tavrin_launch(data.path(), std::move(args));
    l.env["XDG_RUNTIME_DIR"] = (data.path() / "run").string();
    return l;
  }
  void start() { app = std::make_unique<support::Child>(launch({"app"})); }
  // POSTs one developer command; true once the app took it. The window's thread has 2 s to
  // answer, which a busy machine can pass while the command still runs: that counts as taken.
  bool developer(const std::string& body) const {
    if (!support::eventually([&] { return app_ready(data.path()); }, 90000ms)) return false;
    const auto document = base::json::parse(support::read_file(data.path() / "local-api.json"));
    if (!document || !document->contains("token") || !document->contains("port")) return false;
    const std::string request = "POST /dev/control HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                document->value("token", "") +
                                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    const auto port = static_cast<std::uint16_t>(document->at("port").get<int>());
    const std::string answer = support::body_of(support::raw_exchange(port, request, 30000ms));
    return answer.find("\"ok\"") != std::string::npos || answer.find("developer-ui-timeout") != std::string::npos;
  }
  // Quits the app; it ends with status 0 and leaves the bus.
  void quit() {
    EXPECT_EQ(support::run(launch({"quit"})).status, 0);
    const auto outcome = app->wait(60000ms);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(support::eventually([] { return kivra_frames().empty(); }, 30000ms)) << "the application left the bus";
  }
  support::TempDir data;
  std::unique_ptr<support::Child> app;
};

// The frame named `name` of the one Kivra application, where the X server has its window.
bool frame_on_screen(const std::string& name) {
  const auto tree = ask({"tree"});
  const auto rect = window_rect(name);
  if (!tree || tree->at("apps").size() != 1 || !rect) return false;
  const auto* frame = find(tree->at("apps")[0], name, "frame");
  return frame != nullptr && compact(frame->at("extents")) == compact(base::json::Value(*rect));
}

TEST_F(KivraAtspi, TavrinAppsWindowIsFoundBeforeAndAfterItHidesAndTheAppLeavesNothingBehind) {
  TavrinApp tavrin;
  tavrin.start();
  // One Kivra application whose frame is the window "Tavrin", where the X server has it.
  const auto found_on_screen = [&] {
    return support::eventually(
        [&] { return frame_names() == std::vector<std::string>{"Tavrin"} && frame_on_screen("Tavrin"); }, 90000ms);
  };
  ASSERT_TRUE(found_on_screen()) << compact(base::json::Value(kivra_frames())) << tavrin.app->err_so_far();
  ASSERT_EQ(support::run(tavrin.launch({"window", "hide"})).status, 0);
  ASSERT_TRUE(support::eventually([] { return !window_rect("Tavrin").has_value(); }, 30000ms));
  ASSERT_EQ(support::run(tavrin.launch({"window", "show"})).status, 0);
  EXPECT_TRUE(found_on_screen()) << compact(base::json::Value(kivra_frames()));
  tavrin.quit();
}

// The objects of `role` under `node`, in the order the client walked them.
void collect(const base::json::Value& node, const std::string& role, std::vector<const base::json::Value*>& out) {
  if (node.value("role", "") == role) out.push_back(&node);
  if (!node.contains("children")) return;
  for (const auto& child : node.at("children")) collect(child, role, out);
}

TEST_F(KivraAtspi, TavrinAppsDictationPageListsItsSwitchesAndOneIsPressedFromTheClient) {
  TavrinApp tavrin;
  tavrin.start();
  ASSERT_TRUE(support::eventually([] { return frame_names() == std::vector<std::string>{"Tavrin"}; }, 90000ms))
      << tavrin.app->err_so_far();
  ASSERT_EQ(support::run(tavrin.launch({"window", "show", "dictation"})).status, 0);
  const std::string mic = "Turn off the mic when not dictating";
  std::vector<std::string> names;
  std::string seen;
  // Every switch of the page by its label, each with its press.
  ASSERT_TRUE(support::eventually(
      [&] {
        const auto tree = ask({"tree"});
        if (!tree || tree->at("apps").size() != 1) return false;
        std::vector<const base::json::Value*> switches;
        collect(tree->at("apps")[0], "toggle button", switches);
        names.clear();
        for (const auto* s : switches) {
          names.push_back(s->value("name", ""));
          if (!s->contains("actions") || s->at("actions").empty() || s->at("actions")[0] != "click") {
            seen = "a switch without its press: " + compact(*s);
            return false;
          }
        }
        seen = compact(base::json::Value(names));
        return std::ranges::find(names, mic) != names.end();
      },
      60000ms))
      << seen << tavrin.app->err_so_far();
  EXPECT_EQ(names, (std::vector<std::string>{"Language detection", mic}));

  // The client's press is the switch's own: the setting is saved turned on.
  const auto saved = [&] {
    const auto settings = base::json::parse(support::read_file(tavrin.data.path() / "settings.json"));
    return settings && settings->value("release_microphone_while_idle", false);
  };
  EXPECT_FALSE(saved());
  const auto pressed = ask({"press", mic, "toggle button"});
  ASSERT_TRUE(pressed);
  EXPECT_EQ(pressed->at("pressed"), true);
  EXPECT_TRUE(support::eventually(saved, 30000ms)) << support::read_file(tavrin.data.path() / "settings.json");
  tavrin.quit();
}

// The object of `role` inside the first object named `row` that holds one, in the client's walk.
const base::json::Value* inside(const base::json::Value& node, const std::string& row, const std::string& role) {
  if (node.value("name", "") == row) {
    std::vector<const base::json::Value*> found;
    collect(node, role, found);
    if (!found.empty() && found.front() != &node) return found.front();
  }
  if (!node.contains("children")) return nullptr;
  for (const auto& child : node.at("children")) {
    if (const auto* found = inside(child, row, role)) return found;
  }
  return nullptr;
}

int xdotool(std::vector<std::string> args) {
  support::Launch launch;
  launch.program = "/usr/bin/xdotool";
  launch.args = std::move(args);
  return support::run(launch).status;
}

// A member of an object the client may not have found: null then.
base::json::Value member(const std::optional<base::json::Value>& object, const std::string& key) {
  return object && object->is_object() && object->contains(key) ? object->at(key) : base::json::Value();
}

std::string setting(const std::filesystem::path& file, const std::string& key) {
  const auto settings = base::json::parse(support::read_file(file));
  return settings && settings->contains(key) ? compact(settings->at(key)) : std::string();
}

// The paste-last field and the ducking choice as a screen reader meets them. The field is a
// button named by the recorder's state: a click on it makes it "Press shortcut", a key pressed
// then is saved and the name becomes "Saved" (for a second, so a client that follows the name
// changes catches it). Choosing "Lower audio" saves ducking and brings the "Lower to" slider.
TEST_F(KivraAtspi, TavrinAppsPasteLastFieldRecordsAKeyAndDuckingBringsItsSlider) {
  TavrinApp tavrin;
  const auto file = tavrin.data.path() / "settings.json";
  support::write_file(file, R"({"language_detection": false, "ui_language": "en", "recording_audio_behavior": "mute"})");
  tavrin.start();
  ASSERT_TRUE(support::eventually([] { return frame_names() == std::vector<std::string>{"Tavrin"}; }, 90000ms))
      << tavrin.app->err_so_far();
  ASSERT_EQ(support::run(tavrin.launch({"window", "show", "dictation"})).status, 0);
  std::string seen;
  // The object of `role` in the row named `row`, in a fresh tree.
  const auto in_row = [&](const std::string& row, const std::string& role) -> std::optional<base::json::Value> {
    const auto tree = ask({"tree"});
    if (!tree || tree->at("apps").size() != 1) return std::nullopt;
    seen = compact(*tree);
    const auto* found = inside(tree->at("apps")[0], row, role);
    if (found == nullptr) return std::nullopt;
    return *found;
  };
  const std::string paste_last = "Paste last dictation";
  // The extras lie behind Advanced. A press whose answer a busy machine lost is tried again only
  // once its effect is not seen.
  ASSERT_TRUE(support::eventually(
      [&] {
        if (in_row(paste_last, "push button")) return true;
        (void)ask({"press", "Advanced"});
        return support::eventually([&] { return in_row(paste_last, "push button").has_value(); }, 15000ms);
      },
      90000ms))
      << seen << tavrin.app->err_so_far();

  // Brought into the window by the screen reader's own action, then clicked where it says it is.
  const auto frame = window_rect("Tavrin");
  ASSERT_TRUE(frame);
  std::optional<base::json::Value> field;
  ASSERT_TRUE(support::eventually(
      [&] {
        (void)ask({"act", paste_last, "push button", "scroll-into-view"});
        field = in_row(paste_last, "push button");
        if (!field) return false;
        const auto& e = field->at("extents");
        const int top = e[1].get<int>(), bottom = top + e[3].get<int>();
        // In view, and where a second look finds it too: the scroll has come to rest.
        return top >= (*frame)[1] && bottom <= (*frame)[1] + (*frame)[3] &&
               member(in_row(paste_last, "push button"), "extents") == e;
      },
      90000ms))
      << seen;
  EXPECT_EQ(field->value("name", ""), "Paste last dictation: Alt+Shift+V");
  const auto& e = field->at("extents");
  const int x = e[0].get<int>() + e[2].get<int>() / 2, y = e[1].get<int>() + e[3].get<int>() / 2;
  ASSERT_EQ(xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}), 0);
  const auto name = [&] { return member(in_row(paste_last, "push button"), "name"); };
  ASSERT_TRUE(support::eventually([&] { return name() == "Paste last dictation: Press shortcut"; }, 60000ms)) << seen;

  // A client following the name changes, from before the key.
  support::Launch watch;
  watch.program = atspi_desktop::kPython;
  watch.args = {support::in_tree("tests/x11/programs/atspi_client.py").string(), "watch", "Paste last dictation: Saved"};
  watch.timeout = 600000ms;
  support::Child watcher(watch);
  std::string watched;
  ASSERT_TRUE(support::eventually([&] { return (watched += watcher.out_so_far()).find("\"ready\"") != std::string::npos; },
                                  30000ms))
      << watcher.err_so_far();
  ASSERT_EQ(xdotool({"search", "--onlyvisible", "--name", "^Tavrin$", "windowfocus", "--sync"}), 0);
  const std::string f12 = R"({"keys":[{"code":111,"label":"F12"}]})";
  // The host's keyboard watch can start after the prompt shows: pressed again while it records.
  ASSERT_TRUE(support::eventually(
      [&] {
        if (setting(file, "paste_last_hotkey") == f12) return true;
        if (name() == "Paste last dictation: Press shortcut") (void)xdotool({"key", "F12"});
        return support::eventually([&] { return setting(file, "paste_last_hotkey") == f12; }, 15000ms);
      },
      90000ms))
      << support::read_file(file);
  EXPECT_TRUE(support::eventually(
      [&] {
        return (watched += watcher.out_so_far()).find(R"({"seen": "Paste last dictation: Saved", "role": "push button"})") !=
               std::string::npos;
      },
      30000ms))
      << watched;
  EXPECT_TRUE(support::eventually([&] { return name() == "Paste last dictation: F12"; }, 30000ms)) << seen;

  // "While dictating" is a list of four; its "Lower audio" saves ducking, and the slider follows.
  EXPECT_FALSE(in_row("Lower to", "slider")) << "no slider while the choice is Mute";
  ASSERT_TRUE(support::eventually(
      [&] {
        if (in_row("While dictating", "list item")) return true;
        (void)ask({"press", "While dictating", "combo box"});
        return support::eventually([&] { return in_row("While dictating", "list item").has_value(); }, 15000ms);
      },
      90000ms))
      << seen;
  EXPECT_TRUE(support::eventually(
      [&] {
        if (setting(file, "recording_audio_behavior") == R"("duck")") return true;
        if (in_row("While dictating", "list item")) (void)ask({"press", "Lower audio", "list item"});
        return support::eventually([&] { return setting(file, "recording_audio_behavior") == R"("duck")"; }, 15000ms);
      },
      90000ms))
      << support::read_file(file);
  std::optional<base::json::Value> slider;
  EXPECT_TRUE(support::eventually([&] { return (slider = in_row("Lower to", "slider")).has_value(); }, 30000ms)) << seen;
  if (slider) EXPECT_EQ(slider->value("name", ""), "Volume while recording");
  // The choice reads its new option.
  EXPECT_TRUE(support::eventually(
      [&] {
        const auto choice = in_row("While dictating", "combo box");
        return choice && find(*choice, "Lower audio", "label") != nullptr;
      },
      30000ms))
      << seen;
  tavrin.quit();
}

// The dictation HUD is an overlay: while it shows, it is a second frame of the application, where
// the X server put its window, and it leaves the bus when it hides.
TEST_F(KivraAtspi, TavrinAppsHudIsASecondFrameWhileItShows) {
#ifndef TAVRIN_DEVELOPER_CHANNEL
  GTEST_SKIP() << "the developer request needs a build with the developer channel";
#endif
  TavrinApp tavrin;
  tavrin.start();
  ASSERT_TRUE(support::eventually([] { return frame_names() == std::vector<std::string>{"Tavrin"}; }, 90000ms))
      << tavrin.app->err_so_far();
  ASSERT_TRUE(tavrin.developer(R"({"command":"hud","state":"recording"})")) << tavrin.app->err_so_far();
  const std::vector<std::string> both{"Tavrin", "tavrin-hud"};
  std::vector<std::string> names;
  ASSERT_TRUE(support::eventually([&] { return (names = frame_names()) == both; }, 60000ms))
      << testing::PrintToString(names) << tavrin.app->err_so_far();
  EXPECT_TRUE(support::eventually([] { return frame_on_screen("tavrin-hud"); }, 30000ms))
      << compact(base::json::Value(kivra_frames())) << " on screen "
      << compact(base::json::Value(window_rect("tavrin-hud").value_or(std::array<int, 4>{})));
  ASSERT_TRUE(tavrin.developer(R"({"command":"hud","state":"reset"})"));
  EXPECT_TRUE(support::eventually([&] { return (names = frame_names()) == std::vector<std::string>{"Tavrin"}; }, 60000ms))
      << testing::PrintToString(names);
  tavrin.quit();
}

}  // namespace

// `tavrin app` in a Wayland session: under a headless sway of the test's own (in a private user,
// mount and network namespace, since sway refuses to run as root) the app starts with or without
// XWayland, its window maps on the backend chosen for it and draws, and a SIGTERM ends it in
// order. The sway here is this test's alone: the shared Wayland test support starts the
// compositors for the other Wayland tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/nlohmann_json.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"
#include "tavrin_launch.hpp"
#include "window_shot.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs inside the namespaces: sway on its headless output, the app beside it once the compositor
// answers, the compositor's tree and a screenshot once the window shows, then the app's end.
constexpr const char* kSession = R"sh(#!/bin/sh
out="$1"
export XDG_RUNTIME_DIR="$out/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman sway -c "$out/sway.conf" > "$out/sway.log" 2>&1 &
sway=$!
i=0
while [ -z "$(ls "$XDG_RUNTIME_DIR" | grep '^wayland-[0-9]*$')" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
export WAYLAND_DISPLAY="$(ls "$XDG_RUNTIME_DIR" | grep '^wayland-[0-9]*$' | head -n 1)"
export SWAYSOCK="$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock | head -n 1)"
# Started by the compositor, as a desktop's launcher starts it: with XWayland, sway hands its
# clients the DISPLAY it serves.
printf '%s\n' '"$TAVRIN" app > "$1/app.out" 2>&1 &' 'echo $! > "$1/app.pid"' 'wait $!' 'echo $? > "$1/status"' > "$out/app.sh"
i=0
until swaymsg exec "sh '$out/app.sh' '$out'" > /dev/null 2>&1 || [ $i -ge 100 ]; do sleep 0.1; i=$((i + 1)); done
i=0
until swaymsg -t get_tree > "$out/tree.json" 2> /dev/null && grep -q '"name": "Tavrin"' "$out/tree.json"; do
  [ $i -ge 1200 ] && break
  sleep 0.1
  i=$((i + 1))
done
# The window maps with its first frame; a few more seconds let the pages settle.
sleep 4
grim "$out/shot.png"
[ -s "$out/app.pid" ] && kill -TERM "$(cat "$out/app.pid")"
i=0
while [ ! -s "$out/status" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
kill $sway
wait $sway
)sh";

bool have_sway_here() {
  for (const char* tool : {"sway", "swaymsg", "grim", "unshare", "dbus-run-session"}) {
    if (!x11test::have(tool)) return false;
  }
  // Sway refuses to run as root: it runs as an unprivileged user of a namespace of its own.
  return x11test::run({"unshare", "--user", "--map-user=1000", "--map-group=1000", "--mount", "--net", "--", "true"}) == 0;
}

// The node of the compositor's tree named `name`, searched depth first.
const nlohmann::json* node_named(const nlohmann::json& node, const std::string& name) {
  if (node.is_object() && node.value("name", nlohmann::json()).is_string() && node.value("name", "") == name) return &node;
  for (const char* children : {"nodes", "floating_nodes"}) {
    if (!node.is_object() || !node.contains(children)) continue;
    for (const auto& child : node[children]) {
      if (const auto* found = node_named(child, name)) return found;
    }
  }
  return nullptr;
}

struct WaylandCase {
  const char* name;
  bool xwayland;        // the compositor serves X clients, and hands them DISPLAY
  const char* backend;  // KIVRA_WINDOW_BACKEND, or none
  const char* shell;    // the window's client kind in the compositor's tree
};

class WaylandWindow : public ::testing::TestWithParam<WaylandCase> {};

TEST_P(WaylandWindow, TheAppStartsAndItsWindowMapsAndDrawsOnTheCompositor) {
  const WaylandCase& c = GetParam();
  if (!have_sway_here()) GTEST_SKIP() << "sway, grim or unprivileged user namespaces are not available";
  if (c.xwayland && !x11test::have("Xwayland")) GTEST_SKIP() << "Xwayland is not installed";
  support::TempDir data;
  support::TempDir out;
  support::write_file(data / "onboarding-complete", "");
  support::write_file(data / "settings.json", R"({"language_detection": false, "ui_language": "en"})");
  support::write_file(out / "sway.conf", std::string("output HEADLESS-1 resolution 1280x800\nxwayland ") +
                                             (c.xwayland ? "enable" : "disable") + "\n");
  support::write_file(out / "session.sh", kSession);

  auto launch = tavrin_launch(data.path(), {});
  const fs::path tavrin = launch.program;
  launch.program = x11test::find_program("unshare");
  launch.args = {"--user", "--map-user=1000", "--map-group=1000", "--mount", "--net", "--",
                 "dbus-run-session", "--", "sh", (out / "session.sh").string(), out.path().string()};
  launch.env["TAVRIN"] = tavrin.string();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "KIVRA_WINDOW_BACKEND",
                           "DBUS_SESSION_BUS_ADDRESS"}) {
    launch.unset_env.push_back(name);
  }
  if (c.backend) launch.env["KIVRA_WINDOW_BACKEND"] = c.backend;
  launch.timeout = 240s;
  const auto ran = support::run(launch);
  ASSERT_FALSE(ran.timed_out) << ran.out << ran.err;
  const auto read = [&](const fs::path& file) {
    std::error_code error;
    return fs::exists(file, error) ? support::read_file(file) : std::string("(none)");
  };
  const std::string log = read(data / "logs" / "process.log");
  const std::string said = read(out / "app.out") + read(out / "sway.log") + log;

  // Without an X display, shortcuts and paste are given up, not the app. The loop ran, and a
  // signal ended it in order.
  EXPECT_EQ(log.find("no keyboard layout without an X display") != std::string::npos, !c.xwayland) << said;
  EXPECT_NE(log.find("desktop event loop running"), std::string::npos) << said;
  EXPECT_EQ(log.find("stopped with an error"), std::string::npos) << said;
  EXPECT_EQ(read(out / "status"), "0\n") << said;

  const auto tree = nlohmann::json::parse(read(out / "tree.json"), nullptr, false);
  ASSERT_FALSE(tree.is_discarded()) << said;
  const auto* window = node_named(tree, "Tavrin");
  ASSERT_NE(window, nullptr) << tree.dump(1) << said;
  EXPECT_EQ(window->value("shell", ""), c.shell);
  EXPECT_TRUE(window->value("visible", false));
  const auto& rect = (*window)["rect"];
  ASSERT_TRUE(rect.is_object());
  const int x = rect.value("x", 0);
  const int y = rect.value("y", 0);
  const int w = rect.value("width", 0);
  const int h = rect.value("height", 0);
  ASSERT_GT(w, 400);
  ASSERT_GT(h, 400);

  // It draws: the screen under it holds the page's text and controls, many colours of them, where
  // an empty surface would be one.
  const auto shot = window_shot::rgb_of({"convert", (out / "shot.png").string()}, out.path(), 1280, 800);
  ASSERT_TRUE(shot) << said;
  std::set<int> colours;
  for (int row = y; row < y + h && row < 800; row += 2) {
    for (int column = x; column < x + w && column < 1280; column += 2) {
      const auto [r, g, b] = shot->at(static_cast<std::uint32_t>(column), static_cast<std::uint32_t>(row));
      colours.insert((r << 16) | (g << 8) | b);
    }
  }
  EXPECT_GT(colours.size(), 40u) << "the window shows no page";
}

// The default is XWayland's X11 wherever it serves, the compositor's own protocol where it does
// not, and the switch chooses the compositor's beside XWayland.
INSTANTIATE_TEST_SUITE_P(Sway, WaylandWindow,
                         ::testing::Values(WaylandCase{"without_xwayland", false, nullptr, "xdg_shell"},
                                           WaylandCase{"with_xwayland", true, nullptr, "xwayland"},
                                           WaylandCase{"switched_to_wayland", true, "wayland", "xdg_shell"}),
                         [](const ::testing::TestParamInfo<WaylandCase>& info) { return std::string(info.param.name); });

}  // namespace

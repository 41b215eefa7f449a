// The overlay host on a Wayland compositor with the layer shell: a headless sway of the test's own
// (1280 x 800, no XWayland) with a native GTK 3 window (GDK_BACKEND=wayland) filling the screen
// in one colour and printing its clicks. The overlay, shown as the HUD is (centred at the top,
// its input in regions), is a layer surface that stands above the window in the compositor's
// screenshot; a click on its button reaches the overlay, and a click beside the button, on the
// overlay's plain part or outside it, reaches the window below. Hidden, it shows nothing and takes
// no click; shown again, it is back with its button. On an output of scale 2 it draws at that
// scale, in its place. A hide after a delay fades the surface out over the window, as an X11
// panel's opacity does. With two outputs, an overlay that goes where the user is shows on the
// output of the focused window, and follows the focus to the other output at its next show.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kivra/gpu/vk/device.hpp"
#include "kivra/overlay_host/host.hpp"
#include "platform/wayland_toplevels.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/wayland_desktop.hpp"

namespace kivra::overlay {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The window's colour, exact in sRGB: what a screenshot reads where nothing covers it.
constexpr std::array<int, 3> kWindowColour{0x20, 0x80, 0xC0};

// A native GTK window that paints itself in one colour, says when it has mapped and prints each
// left click at its position.
constexpr const char* kClicksWindow = R"(
import gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk
style = Gtk.CssProvider()
style.load_from_data(b'window, eventbox { background-color: #2080C0; }')
Gtk.StyleContext.add_provider_for_screen(
    __import__('gi.repository.Gdk', fromlist=['Gdk']).Screen.get_default(), style, 800)
window = Gtk.Window(title='clicks')
box = Gtk.EventBox()
def press(widget, event):
    print('click %d %d' % (event.x, event.y), flush=True)
def mapped(widget, event):
    print('mapped', flush=True)
box.connect('button-press-event', press)
window.connect('map-event', mapped)
window.add(box)
window.connect('destroy', Gtk.main_quit)
window.show_all()
Gtk.main()
)";

// A virtual pointer (zwlr_virtual_pointer_v1) spoken on the raw wire: the headless compositor
// has no input devices, and one virtual device gives its seat a pointer. Each line of standard
// input is "click X Y" (an absolute move and a left click); it answers "done" when the compositor
// has taken them.
constexpr const char* kVirtualPointer = R"(
import os, socket, struct, sys, time
path = os.path.join(os.environ['XDG_RUNTIME_DIR'], os.environ['WAYLAND_DISPLAY'])
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(path)
next_id = [2]
def new_id():
    next_id[0] += 1
    return next_id[0] - 1
def send(obj, opcode, payload=b''):
    s.sendall(struct.pack('<II', obj, ((8 + len(payload)) << 16) | opcode) + payload)
def string(text):
    data = text.encode() + b'\0'
    return struct.pack('<I', len(data)) + data + b'\0' * ((4 - len(data) % 4) % 4)
buffer = b''
def read_events(until_callback):
    global buffer
    globals_ = {}
    while True:
        while len(buffer) < 8:
            buffer += s.recv(4096)
        obj, word = struct.unpack('<II', buffer[:8])
        size = word >> 16
        while len(buffer) < size:
            buffer += s.recv(4096)
        body, buffer = buffer[8:size], buffer[size:]
        if obj == 2 and (word & 0xFFFF) == 0:
            name, length = struct.unpack('<II', body[:8])
            globals_[body[8:8 + length - 1].decode()] = (name, struct.unpack('<I', body[8 + ((length + 3) & ~3):][:4])[0])
        if obj == until_callback:
            return globals_
registry = new_id()
send(1, 1, struct.pack('<I', registry))
callback = new_id()
send(1, 0, struct.pack('<I', callback))
found = read_events(callback)
name, version = found['zwlr_virtual_pointer_manager_v1']
manager = new_id()
send(registry, 0, struct.pack('<I', name) + string('zwlr_virtual_pointer_manager_v1') + struct.pack('<II', 1, manager))
pointer = new_id()
send(manager, 0, struct.pack('<II', 0, pointer))
def sync():
    callback = new_id()
    send(1, 0, struct.pack('<I', callback))
    read_events(callback)
sync()
print('ready', flush=True)
stamp = [0]
def now():
    stamp[0] += 10
    return stamp[0]
for line in sys.stdin:
    words = line.split()
    if len(words) == 3 and words[0] == 'click':
        x, y = int(words[1]), int(words[2])
        send(pointer, 1, struct.pack('<IIIII', now(), x, y, 1280, 800))
        send(pointer, 4)
        sync()
        time.sleep(0.05)
        send(pointer, 2, struct.pack('<III', now(), 0x110, 1))
        send(pointer, 4)
        send(pointer, 2, struct.pack('<III', now(), 0x110, 0))
        send(pointer, 4)
        sync()
        print('done', flush=True)
)";

// A headless sway of the test's own, in a user namespace (sway refuses to run as root) with
// mount and network namespaces of its own. Its Wayland socket and IPC socket are files in the
// private runtime folder, which the test reaches from outside the namespaces.
class HeadlessSway {
 public:
  // `scale` is the output's: 2 shows the 1280 x 800 screen in 2560 x 1600 pixels.
  explicit HeadlessSway(int scale = 1) : scale_(scale) {
    runtime_ = dir_ / "runtime";
    std::filesystem::create_directory(runtime_);
    ::chmod(runtime_.c_str(), 0700);
    support::write_file(dir_ / "config", "output HEADLESS-1 resolution " + std::to_string(1280 * scale) + "x" +
                                             std::to_string(800 * scale) + " scale " + std::to_string(scale) +
                                             "\nxwayland disable\ndefault_border none\n");
    const auto unshare = support::find_program("unshare");
    const auto sway = support::find_program("sway");
    if (!unshare || !sway || !support::find_program("grim") || !support::find_program("swaymsg") ||
        !support::find_program("dbus-run-session")) {
      why_ = "sway, swaymsg, grim, unshare or dbus-run-session is not installed";
      missing_ = true;
      return;
    }
    support::Launch launch;
    launch.program = *unshare;
    launch.args = {"--user", "--map-user=1000", "--map-group=1000", "--mount", "--net", "--",
                   "dbus-run-session", "--", sway->string(), "-c", (dir_ / "config").string()};
    launch.env = {{"XDG_RUNTIME_DIR", runtime_.string()}, {"WLR_BACKENDS", "headless"},
                  {"WLR_LIBINPUT_NO_DEVICES", "1"},       {"WLR_RENDERER", "pixman"}};
    launch.unset_env = {"WAYLAND_DISPLAY", "DISPLAY", "SWAYSOCK"};
    launch.timeout = std::chrono::hours(1);
    child_.emplace(launch);
    const bool up = support::eventually([&] { return std::filesystem::exists(runtime_ / "wayland-1") && ipc(); }, 30s);
    if (!up) why_ = "sway did not start: " + child_->err_so_far();
  }
  ~HeadlessSway() {
    if (!child_) return;
    if (ipc()) (void)swaymsg({"exit"});
    if (!support::eventually([&] { return !child_->running(); }, 30s)) child_->signal(SIGTERM);
    (void)child_->wait(30s);
  }
  HeadlessSway(const HeadlessSway&) = delete;
  HeadlessSway& operator=(const HeadlessSway&) = delete;

  bool ok() const { return why_.empty(); }
  // The compositor's programs are not installed (scripts/setup installs them).
  bool missing() const { return missing_; }
  const std::string& why() const { return why_; }
  // The environment a client of this compositor needs.
  std::map<std::string, std::string> env() const {
    return {{"XDG_RUNTIME_DIR", runtime_.string()}, {"WAYLAND_DISPLAY", "wayland-1"}, {"SWAYSOCK", socket_}};
  }
  const std::filesystem::path& runtime() const { return runtime_; }
  support::Outcome swaymsg(const std::vector<std::string>& args) const {
    support::Launch launch;
    launch.program = support::find_program("swaymsg").value_or("swaymsg");
    launch.args = args;
    launch.env = env();
    return support::run(launch);
  }
  // The output's pixels as the compositor shows them (grim's screencopy), RGB, 1280 x 800 times
  // the scale; empty on failure.
  std::vector<unsigned char> screenshot() const {
    const auto file = dir_ / "shot.ppm";
    support::Launch launch;
    launch.program = support::find_program("grim").value_or("grim");
    launch.args = {"-t", "ppm", file.string()};
    launch.env = env();
    if (support::run(launch).status != 0) return {};
    const std::string data = support::read_file(file);
    std::istringstream in(data);
    std::string magic;
    int width = 0;
    int height = 0;
    int max = 0;
    in >> magic >> width >> height >> max;
    if (magic != "P6" || width != 1280 * scale_ || height != 800 * scale_ || max != 255) return {};
    const auto start = static_cast<std::size_t>(in.tellg()) + 1;
    if (data.size() < start + std::size_t{1280U} * 800U * 3U * scale_ * scale_) return {};
    return {data.begin() + static_cast<std::ptrdiff_t>(start), data.end()};
  }

 private:
  bool ipc() {
    for (const auto& entry : std::filesystem::directory_iterator(runtime_)) {
      if (entry.path().filename().string().starts_with("sway-ipc.")) socket_ = entry.path().string();
    }
    return !socket_.empty();
  }

  support::TempDir dir_;
  std::filesystem::path runtime_;
  std::string socket_;
  std::string why_;
  bool missing_ = false;
  int scale_ = 1;
  std::optional<support::Child> child_;
};

std::array<int, 3> pixel(const std::vector<unsigned char>& rgb, int x, int y, int width = 1280) {
  if (rgb.empty()) return {-1, -1, -1};
  const auto at = static_cast<std::size_t>((y * width + x) * 3);
  return {rgb[at], rgb[at + 1], rgb[at + 2]};
}

struct Hud {
  std::shared_ptr<int> presses = std::make_shared<int>(0);
};

// White with a red button on its left half; only the button takes the pointer.
el::El hud_view(Hud& hud) {
  const auto press = el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
      [presses = hud.presses](states::States&, el::tx::Tx&) { ++*presses; });
  return el::group().size(560, 44).bg({1, 1, 1, 1}).child(
      el::group().key("button").size(280, 44).bg({1, 0, 0, 1}).on_press(press));
}

// Why Vulkan cannot be had here (none when it can), opened once for the process.
std::optional<std::string> no_vulkan() {
  using Opened = std::expected<gpu::vk::Instance, gpu::vk::InstanceError>;
  static auto* kept = new Opened(gpu::vk::Instance::open());
  if (kept->has_value()) return std::nullopt;
  return kept->error().message();
}
bool vulkan_required() {
  const char* require = std::getenv("KIVRA_REQUIRE_VULKAN");
  return require != nullptr && std::string_view(require) == "1";
}

// The virtual pointer on the compositor: "click X Y" on its standard input, "done" after each.
support::Launch virtual_pointer(std::map<std::string, std::string> env) {
  support::Launch pointer;
  pointer.program = "/usr/bin/python3";
  pointer.args = {"-c", kVirtualPointer};
  pointer.env = std::move(env);
  pointer.hold_stdin = true;
  pointer.timeout = std::chrono::minutes(10);
  return pointer;
}

// Puts this process in the session of `desktop` (no X display) for as long as `env` holds.
void enter_session(const waylandtest::Desktop& desktop, std::list<support::ScopedEnv>& env) {
  for (const char* name : {"XDG_RUNTIME_DIR", "WAYLAND_DISPLAY", "SWAYSOCK", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP"}) {
    const auto found = desktop.environment().find(name);
    if (found == desktop.environment().end()) {
      env.emplace_back(name, std::nullopt);
    } else {
      env.emplace_back(name, found->second);
    }
  }
  env.emplace_back("DISPLAY", std::nullopt);
}

// The HUD's overlay at the top of the primary output, 560 x 44, drawn by `view`; `input` 2 takes
// the pointer on the view's pressable parts only.
OverlayConfig<Hud> hud_config(std::function<el::El(Hud&)> view, InputMode input = 2) {
  OverlayConfig<Hud> c;
  c.name = "tavrin-hud";
  c.width = 560;
  c.height = 44;
  c.placement = placement::Placement{placement::Primary{}, std::nullopt};
  c.align = 1;
  c.input = input;
  c.view = std::move(view);
  return c;
}

class OverlayLayerShell : public ::testing::Test {
 protected:
  void SetUp() override {
    if (sway_.missing()) GTEST_SKIP() << sway_.why();
    ASSERT_TRUE(sway_.ok()) << sway_.why();
    if (const auto why = no_vulkan()) {
      if (vulkan_required()) FAIL() << *why;
      GTEST_SKIP() << *why;
    }
  }

 public:
  // One loop turn as the app's loop runs it.
  static void turn(OverlayHost<Hud>& host, std::atomic<int>& wakes) {
    const auto now = Clock::now();
    host.begin_iteration({window::StartCause::Kind::wait_cancelled, {}, now});
    if (wakes.exchange(0) > 0) host.deliver({window::WakeEvent::Kind::overlay, 0, 0});
    host.core().end_of_turn(now);
  }

 protected:
  HeadlessSway sway_;
};

TEST_F(OverlayLayerShell, TheHudStandsAboveANativeWindowAndClicksBesideItsButtonReachTheWindow) {
  std::list<support::ScopedEnv> env;  // never moved: each puts its variable back
  for (const auto& [name, value] : sway_.env()) env.emplace_back(name, value);
  env.emplace_back("DISPLAY", std::nullopt);

  support::Launch gtk;
  gtk.program = "/usr/bin/python3";
  gtk.args = {"-c", kClicksWindow};
  gtk.env = sway_.env();
  gtk.env["GDK_BACKEND"] = "wayland";
  gtk.timeout = 10min;
  support::Child window(gtk);
  ASSERT_TRUE(support::eventually([&] { return window.out_so_far().find("mapped") != std::string::npos; }, 30s))
      << window.err_so_far();

  auto c = hud_config(hud_view);
  Hud hud;
  const auto presses = hud.presses;
  OverlayHost<Hud> host(std::move(c), std::move(hud));
  // Called from the connection's watch too, off this thread.
  std::atomic<int> wakes = 0;
  host.bind_wake([&wakes] { ++wakes; }, [] {}, nullptr);
  host.handle().show();

  // Centred at the top of the 1280-pixel output: x from 360 to 920, above the window's colour.
  std::vector<unsigned char> shot;
  const bool drawn = support::eventually([&] {
    turn(host, wakes);
    shot = sway_.screenshot();
    return pixel(shot, 360 + 100, 20) == std::array<int, 3>{255, 0, 0} &&
           pixel(shot, 360 + 400, 20) == std::array<int, 3>{255, 255, 255};
  }, 30s);
  ASSERT_TRUE(drawn) << host.handle().error().value_or("") << " left " << pixel(shot, 460, 20)[0] << " right "
                     << pixel(shot, 760, 20)[0];
  EXPECT_EQ(pixel(shot, 300, 20), kWindowColour) << "the window beside the overlay";
  EXPECT_EQ(pixel(shot, 640, 400), kWindowColour) << "the window below it";
  const auto description = host.handle().gpu_description().value_or("");
  EXPECT_TRUE(description.starts_with("Vulkan on llvmpipe")) << description;

  support::Child clicks(virtual_pointer(sway_.env()));
  ASSERT_TRUE(support::eventually([&] { return clicks.out_so_far().find("ready") != std::string::npos; }, 30s))
      << clicks.err_so_far();
  // The clicks the window printed, wherever they landed in it.
  const auto window_clicks = [&] {
    int count = 0;
    const std::string out = window.out_so_far();
    for (std::size_t at = 0; (at = out.find("click ", at)) != std::string::npos; at += 6) ++count;
    return count;
  };
  std::size_t done = 0;
  const auto click = [&](int x, int y) {
    clicks.write_stdin("click " + std::to_string(x) + " " + std::to_string(y) + "\n");
    ++done;
    return support::eventually([&] {
      turn(host, wakes);
      std::size_t count = 0;
      for (std::size_t at = 0; (at = clicks.out_so_far().find("done", at)) != std::string::npos; at += 4) ++count;
      return count >= done;
    }, 30s);
  };

  // Shown and taking the pointer, the overlay sets the loop no frame-paced deadline: the press
  // on its button wakes the loop by itself, before any turn reads the compositor.
  for (int i = 0; i < 5; ++i) turn(host, wakes);
  const auto idle = host.core().wake_at(Clock::now());
  EXPECT_TRUE(!idle || *idle > Clock::now() + 100ms) << "a deadline in "
      << std::chrono::duration_cast<std::chrono::milliseconds>(*idle - Clock::now()).count() << " ms";
  wakes = 0;
  clicks.write_stdin("click 460 20\n");
  ++done;
  EXPECT_TRUE(support::eventually([&] { return wakes.load() > 0; }, 30s)) << "the compositor's press woke no one";
  // On the button: the overlay takes it, the window hears nothing.
  EXPECT_TRUE(support::eventually([&] {
    turn(host, wakes);
    return *presses == 1;
  }, 30s)) << "the button's press reached the overlay";
  EXPECT_EQ(window_clicks(), 0) << window.out_so_far();
  // On the overlay's plain part, beside the button: the window below takes it.
  ASSERT_TRUE(click(360 + 400, 20));
  EXPECT_TRUE(support::eventually([&] { return window_clicks() == 1; }, 30s)) << window.out_so_far();
  // Beside the overlay altogether.
  ASSERT_TRUE(click(200, 300));
  EXPECT_TRUE(support::eventually([&] { return window_clicks() == 2; }, 30s)) << window.out_so_far();
  for (int i = 0; i < 5; ++i) turn(host, wakes);
  EXPECT_EQ(*presses, 1);

  // Hidden, the overlay shows nothing and takes no click.
  host.handle().hide();
  EXPECT_TRUE(support::eventually([&] {
    turn(host, wakes);
    return pixel(sway_.screenshot(), 360 + 100, 20) == kWindowColour;
  }, 30s));
  ASSERT_TRUE(click(360 + 100, 20));
  EXPECT_TRUE(support::eventually([&] { return window_clicks() == 3; }, 30s)) << window.out_so_far();
  EXPECT_EQ(*presses, 1);

  // Shown again, the same surface maps again with its next frame, and its button takes clicks.
  host.handle().show();
  std::array<int, 3> again{};
  EXPECT_TRUE(support::eventually([&] {
    turn(host, wakes);
    // Beside the pointer, which the screenshot shows where the last click left it.
    again = pixel(sway_.screenshot(), 360 + 150, 30);
    return again == std::array<int, 3>{255, 0, 0};
  }, 30s)) << again[0] << "," << again[1] << "," << again[2] << " " << host.handle().error().value_or("");
  ASSERT_TRUE(click(360 + 100, 20));
  EXPECT_TRUE(support::eventually([&] {
    turn(host, wakes);
    return *presses == 2;
  }, 30s));
  EXPECT_EQ(window_clicks(), 3) << window.out_so_far();

  clicks.close_stdin();
  window.signal(SIGTERM);
}

// A compositor sends a surface's frame callbacks only while it draws it: a frame presented just
// before a hide may never be answered. The next show's present must not wait for that answer, which
// would hold the app's main loop, its quit included, for good. Hidden this quickly, the surface
// also meets configures the compositor sent before it saw the hide.
TEST_F(OverlayLayerShell, AShowAfterAQuickHidePresentsAtOnce) {
  std::list<support::ScopedEnv> env;  // never moved: each puts its variable back
  for (const auto& [name, value] : sway_.env()) env.emplace_back(name, value);
  env.emplace_back("DISPLAY", std::nullopt);

  auto c = hud_config(hud_view, 0);
  OverlayHost<Hud> host(std::move(c), Hud{});
  std::atomic<int> wakes = 0;
  host.bind_wake([&wakes] { ++wakes; }, [] {}, nullptr);
  // A held present never returns to the test: the watch ends the process with the reason.
  std::atomic<bool> done = false;
  std::thread watch([&done] {
    const auto until = Clock::now() + 90s;
    while (!done.load() && Clock::now() < until) std::this_thread::sleep_for(50ms);
    if (done.load()) return;
    std::fputs("a present waited for a frame the compositor never answers\n", stderr);
    std::_Exit(1);
  });
  host.handle().show();
  const auto red_at_top = [&] { return pixel(sway_.screenshot(), 360 + 100, 20) == std::array<int, 3>{255, 0, 0}; };
  ASSERT_TRUE(support::eventually([&] {
    turn(host, wakes);
    return red_at_top();
  }, 30s)) << host.handle().error().value_or("");

  // Each frame is hidden before the compositor's next repaint has drawn it.
  for (int cycle = 0; cycle < 40; ++cycle) {
    host.handle().hide();
    turn(host, wakes);
    host.handle().show();
    turn(host, wakes);
  }
  // Shown at the end, it draws: no configure sent before the compositor saw a hide was
  // acknowledged after it, which would have been a protocol error that ends the connection.
  EXPECT_TRUE(support::eventually([&] {
    turn(host, wakes);
    return red_at_top();
  }, 30s)) << host.handle().error().value_or("");
  done = true;
  watch.join();
}

// White with a red button 60 points wide, then a red line half a point wide at 100 points: one
// pixel at scale 2, where a buffer drawn at scale 1 and scaled up by the compositor would show
// two pixels of a blend.
el::El hairline_view(Hud& hud) {
  const auto press = el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
      [presses = hud.presses](states::States&, el::tx::Tx&) { ++*presses; });
  return el::group()
      .size(560, 44)
      .bg({1, 1, 1, 1})
      .child(el::group().key("button").size(60, 44).bg({1, 0, 0, 1}).on_press(press))
      .child(el::group().size(40, 44))
      .child(el::group().size(0.5F, 44).bg({1, 0, 0, 1}));
}

// On an output of scale 2 the overlay draws its buffers at that scale: it lies where it lies at
// scale 1, centred at the top of the 1280-point screen, a half-point line shows as one red pixel
// between white ones, and its button takes a click where it shows.
TEST(OverlayLayerShellScaled, OnAnOutputOfScale2TheOverlayDrawsSharpAtItsPlace) {
  HeadlessSway sway(2);
  if (sway.missing()) GTEST_SKIP() << sway.why();
  ASSERT_TRUE(sway.ok()) << sway.why();
  std::list<support::ScopedEnv> env;  // never moved: each puts its variable back
  for (const auto& [name, value] : sway.env()) env.emplace_back(name, value);
  env.emplace_back("DISPLAY", std::nullopt);

  auto c = hud_config(hairline_view);
  Hud hud;
  const auto presses = hud.presses;
  OverlayHost<Hud> host(std::move(c), std::move(hud));
  std::atomic<int> wakes = 0;
  host.bind_wake([&wakes] { ++wakes; }, [] {}, nullptr);
  host.handle().show();

  // From 360 to 920 points: 720 to 1840 pixels, the button's first 120 of them; the line at
  // 360 + 100 points is pixel 920.
  constexpr int kWidth = 2560;
  constexpr std::array<int, 3> kRed{255, 0, 0};
  constexpr std::array<int, 3> kWhite{255, 255, 255};
  std::vector<unsigned char> shot;
  const bool drawn = support::eventually([&] {
    OverlayLayerShell::turn(host, wakes);
    shot = sway.screenshot();
    return pixel(shot, 722, 40, kWidth) == kRed && pixel(shot, 1838, 40, kWidth) == kWhite;
  }, 30s);
  ASSERT_TRUE(drawn) << host.handle().error().value_or("") << (shot.empty() ? " no screenshot" : "");
  EXPECT_NE(pixel(shot, 718, 40, kWidth), kWhite) << "the overlay starts at 360 points";
  EXPECT_NE(pixel(shot, 1842, 40, kWidth), kWhite) << "and ends at 920";
  EXPECT_EQ(pixel(shot, 919, 40, kWidth), kWhite);
  EXPECT_EQ(pixel(shot, 920, 40, kWidth), kRed);
  EXPECT_EQ(pixel(shot, 921, 40, kWidth), kWhite);
  EXPECT_EQ(pixel(shot, 838, 40, kWidth), kRed) << "the button, from 360 to 420 points";
  EXPECT_EQ(pixel(shot, 842, 40, kWidth), kWhite);

  support::Child clicks(virtual_pointer(sway.env()));
  ASSERT_TRUE(support::eventually([&] { return clicks.out_so_far().find("ready") != std::string::npos; }, 30s))
      << clicks.err_so_far();
  // In the compositor's 1280 x 800 points: the button's middle.
  clicks.write_stdin("click 390 20\n");
  EXPECT_TRUE(support::eventually([&] {
    OverlayLayerShell::turn(host, wakes);
    return *presses == 1;
  }, 30s)) << "the button's press reached the overlay";
  clicks.close_stdin();
}

// A headless sway of its own with no X server, for overlays over native windows.
class NativeSwayOverlay : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_.emplace(waylandtest::Compositor::sway, std::vector<std::string>{}, waylandtest::XServer::none);
    if (desktop_->unavailable()) GTEST_SKIP() << desktop_->why();
    ASSERT_TRUE(desktop_->ok()) << desktop_->why();
    if (const auto why = no_vulkan()) {
      if (vulkan_required()) FAIL() << *why;
      GTEST_SKIP() << *why;
    }
  }
  std::optional<waylandtest::Desktop> desktop_;
};
class OverlayLayerShellFade : public NativeSwayOverlay {};
class OverlayLayerShellFocus : public NativeSwayOverlay {};

// A hide after a delay fades the layer surface out over that delay, as the X11 panel's opacity
// does: the compositor's screenshots show the overlay whole at rest, then partly over the native
// window under it, then gone. The overlay is white over a blue native window filling the screen.
TEST_F(OverlayLayerShellFade, AHideAfterADelayFadesTheSurfaceOutOverTheWindowUnderIt) {
  waylandtest::Desktop& desktop = *desktop_;
  waylandtest::NativeWindow native(desktop, "Native", "2080c0", "fullscreen");
  ASSERT_TRUE(native.ok()) << native.why();
  ASSERT_TRUE(support::eventually([&] { return desktop.window("Native").has_value(); }, 30s));
  std::list<support::ScopedEnv> env;  // never moved: each puts its variable back
  enter_session(desktop, env);

  auto c = hud_config([](Hud&) { return el::group().size(560, 44).bg({1, 1, 1, 1}); });
  OverlayHost<Hud> host(std::move(c), Hud{});
  std::atomic<int> wakes = 0;
  host.bind_wake([&wakes] { ++wakes; }, [] {}, nullptr);
  host.handle().show();

  // Centred at the top of the 1280-point output: x from 360 to 920.
  const auto at_overlay = [&] {
    const auto shot = desktop.screenshot();
    return shot ? shot->at(640, 20) : std::array<int, 3>{-1, -1, -1};
  };
  const std::array<int, 3> white{255, 255, 255};
  std::array<int, 3> seen{};
  ASSERT_TRUE(support::eventually([&] {
    OverlayLayerShell::turn(host, wakes);
    return (seen = at_overlay()) == white;
  }, 30s)) << "at rest the overlay is whole: " << seen[0] << "," << seen[1] << "," << seen[2] << " "
           << host.handle().error().value_or("");
  for (int i = 0; i < 5; ++i) OverlayLayerShell::turn(host, wakes);
  EXPECT_EQ(at_overlay(), white) << "and stays whole";

  // Partly there: each channel strictly between the window's and white, as white at some
  // opacity over the window blends.
  const auto partial = [&](const std::array<int, 3>& p) {
    for (int i = 0; i < 3; ++i) {
      if (p[i] <= kWindowColour[i] + 2 || p[i] >= 253) return false;
    }
    const double a = (p[0] - kWindowColour[0]) / double(255 - kWindowColour[0]);
    for (int i = 1; i < 3; ++i) {
      if (std::abs(kWindowColour[i] + a * (255 - kWindowColour[i]) - p[i]) > 4) return false;
    }
    return true;
  };
  host.handle().hide_after(4s);
  std::vector<std::array<int, 3>> fading;
  const bool gone = support::eventually([&] {
    OverlayLayerShell::turn(host, wakes);
    fading.push_back(at_overlay());
    return fading.back() == kWindowColour;
  }, 30s);
  std::string seen_text;
  for (const auto& p : fading) seen_text += " " + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
  EXPECT_TRUE(gone) << "the fade ends with the window under it:" << seen_text;
  EXPECT_TRUE(std::any_of(fading.begin(), fading.end(), partial)) << "no picture mid-fade:" << seen_text;
  // The fade's last frame draws nothing; the hide itself lands on a turn after it.
  EXPECT_TRUE(support::eventually([&] {
    OverlayLayerShell::turn(host, wakes);
    return !host.core().hide_at();
  }, 30s)) << "the delayed hide has happened";
}

// A native window focused on the one output: the HUD placed by the pointer shows there. Hidden,
// a second output plugged in beside it and a native window focused on that one, the HUD shows on
// the second output next, where the compositor's foreign-toplevel list puts the focused window.
TEST_F(OverlayLayerShellFocus, APointerPlacedOverlayShowsOnTheOutputOfTheFocusedWindow) {
  waylandtest::Desktop& desktop = *desktop_;
  const auto swaymsg = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "swaymsg");
    return desktop.run(args).status == 0;
  };
  waylandtest::NativeWindow first(desktop, "on the first", "c08020");
  ASSERT_TRUE(first.ok()) << first.why();
  ASSERT_TRUE(support::eventually([&] { return first.events().find("focus in") != std::string::npos; }, 30s));
  std::list<support::ScopedEnv> env;  // never moved: each puts its variable back
  enter_session(desktop, env);

  auto c = hud_config(hud_view);
  c.placement = placement::Placement{placement::Pointer{}, std::nullopt};
  OverlayHost<Hud> host(std::move(c), Hud{});
  std::atomic<int> wakes = 0;
  host.bind_wake([&wakes] { ++wakes; }, [] {}, nullptr);

  // The button's middle, 400 points from the left of an output and 20 from its top; no picture
  // of an output not plugged in.
  constexpr std::array<int, 3> kRed{255, 0, 0};
  const auto button_on = [&](int output_left) {
    const auto shot = desktop.screenshot(waylandtest::Placed{output_left, 0, 1280, 800});
    return shot && shot->at(400, 20) == kRed;
  };
  const auto shows_on = [&](int output_left, int other_left) {
    return support::eventually([&] {
      OverlayLayerShell::turn(host, wakes);
      return button_on(output_left) && !button_on(other_left);
    }, 30s);
  };
  host.handle().show();
  ASSERT_TRUE(shows_on(0, 1280)) << "on the one output " << host.handle().error().value_or("");
  host.handle().hide();
  ASSERT_TRUE(support::eventually([&] {
    OverlayLayerShell::turn(host, wakes);
    return !button_on(0);
  }, 30s));

  ASSERT_TRUE(swaymsg({"create_output"}));
  ASSERT_TRUE(swaymsg({"output", "HEADLESS-2", "resolution", "1280x800", "position", "1280", "0"}));
  ASSERT_TRUE(swaymsg({"focus", "output", "HEADLESS-2"}));
  waylandtest::NativeWindow second(desktop, "on the second", "2080c0");
  ASSERT_TRUE(second.ok()) << second.why();
  ASSERT_TRUE(support::eventually([&] { return second.events().find("focus in") != std::string::npos; }, 30s));
  // Focused is not yet placed: sway activates a new window as it maps, and puts it on its output
  // only once the layout that holds it is applied.
  ASSERT_TRUE(support::eventually([&] {
    const auto list = ::platform::wayland_toplevels::Toplevels::shared();
    const auto active = list ? list->active() : std::nullopt;
    return active && active->title == "on the second" && !active->outputs.empty() &&
           active->outputs.front().name == "HEADLESS-2";
  }, 30s)) << "the compositor's list has the second window, focused, on the second output";
  host.handle().show();
  EXPECT_TRUE(shows_on(1280, 0)) << "followed the focus to the second output " << host.handle().error().value_or("");
}

}  // namespace
}  // namespace kivra::overlay

#include "support/wayland_desktop.hpp"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

#include "support/nlohmann_json.hpp"
#include "support/tree_paths.hpp"

namespace waylandtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The compositors run as this user of their namespace: sway refuses to run as root.
constexpr const char* kUser = "1000";
// The Wayland socket's name where the compositor takes one it is given.
constexpr const char* kSocket = "tavrin-wayland";

std::string program_path(const std::string& name) {
  const auto found = support::find_program(name);
  return found ? found->string() : std::string();
}

// The compositor's command line, after the namespace's runner.
std::vector<std::string> compositor_command(Compositor compositor, XServer x_server, const fs::path& config,
                                            const std::string& ready) {
  const bool xwayland = x_server == XServer::xwayland;
  switch (compositor) {
    case Compositor::sway:
      return {"sway", "-c", config.string()};
    case Compositor::mutter: {
      // Its X display comes with the command it starts once the session is up.
      std::vector<std::string> argv = {"mutter", "--headless", "--wayland", "--virtual-monitor", "1280x800",
                                       "--wayland-display", kSocket, "--", ready};
      if (!xwayland) argv.insert(argv.begin() + 3, "--no-x11");
      return argv;
    }
    case Compositor::kwin: {
      std::vector<std::string> argv = {"kwin_wayland", "--virtual", "--width", "1280", "--height", "800",
                                       "--socket", kSocket, ready};
      if (xwayland) argv.insert(argv.begin() + 2, "--xwayland");
      return argv;
    }
  }
  return {};
}

std::string compositor_program(Compositor compositor) {
  switch (compositor) {
    case Compositor::sway:
      return "sway";
    case Compositor::mutter:
      return "mutter";
    case Compositor::kwin:
      return "kwin_wayland";
  }
  return {};
}

// What a login on that desktop names in XDG_CURRENT_DESKTOP.
std::string current_desktop(Compositor compositor) {
  switch (compositor) {
    case Compositor::sway:
      return "sway";
    case Compositor::mutter:
      return "GNOME";
    case Compositor::kwin:
      return "KDE";
  }
  return {};
}

std::string last_lines(const std::string& text, std::size_t count = 12) {
  std::size_t at = text.size();
  for (std::size_t n = 0; n <= count && at != std::string::npos && at > 0; ++n) at = text.rfind('\n', at - 1);
  return at == std::string::npos ? text : text.substr(at + 1);
}

std::size_t line_count(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// The process ids of `pid`'s children, as its own pid namespace numbers them.
std::vector<pid_t> children_of(pid_t pid) {
  std::istringstream in(support::read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
  std::vector<pid_t> out;
  for (pid_t child = 0; in >> child;) out.push_back(child);
  return out;
}

// A binary PPM ("P6", 8-bit), as grim writes it.
std::optional<Picture> read_ppm(const std::string& bytes) {
  std::istringstream in(bytes);
  std::string magic;
  unsigned width = 0, height = 0, top = 0;
  if (!(in >> magic >> width >> height >> top) || magic != "P6" || top != 255) return std::nullopt;
  in.get();  // the one white-space character before the pixels
  Picture picture{width, height, bytes.substr(static_cast<std::size_t>(in.tellg()))};
  if (picture.rgb.size() != std::size_t{width} * height * 3) return std::nullopt;
  return picture;
}

}  // namespace

std::string_view compositor_name(Compositor compositor) {
  switch (compositor) {
    case Compositor::sway:
      return "sway";
    case Compositor::mutter:
      return "mutter";
    case Compositor::kwin:
      return "kwin";
  }
  return "";
}

std::array<int, 3> Picture::at(std::uint32_t x, std::uint32_t y) const {
  const std::size_t i = (std::size_t{y} * width + x) * 3;
  return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
          static_cast<unsigned char>(rgb[i + 2])};
}

Desktop::Desktop(Compositor compositor, const std::vector<std::string>& sway_config, XServer x_server, Media media)
    : compositor_(compositor) {
  std::vector<std::string> needed = {"unshare", "nsenter", "setpriv", compositor_program(compositor)};
  if (media == Media::pipewire) needed.insert(needed.end(), {"pipewire", "wireplumber"});
  for (const auto& program : needed) {
    if (program_path(program).empty()) {
      why_ = program + " is not installed (scripts/setup installs it)";
      unavailable_ = true;
      return;
    }
  }
  if (!support::DbusDaemon::available()) {
    why_ = "dbus-daemon is not installed";
    unavailable_ = true;
    return;
  }
  // KWin (Qt) reaches the bus through libdbus from inside the namespaces.
  bus_.emplace(true);
  const fs::path run = dir_ / "run";
  fs::create_directories(run);
  fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(dir_ / "home");
  const fs::path session_file = dir_ / "session";
  const std::string ready = support::in_tree("tests/support/wayland/session-ready").string();
  const fs::path config = dir_ / "sway.conf";
  if (compositor == Compositor::sway) {
    std::string text =
        "output HEADLESS-1 resolution 1280x800 position 0 0\n"
        "xwayland " + std::string(x_server == XServer::xwayland ? "enable" : "disable") + "\n"
        // No borders or title bars: a window's picture is its own pixels, where it asked to be.
        "default_border none\n"
        "default_floating_border none\n"
        "focus_follows_mouse no\n"
        "exec " + ready + "\n";
    for (const auto& line : sway_config) text += line + "\n";
    support::write_file(config, text);
  }

  support::Launch launch;
  launch.program = program_path("unshare");
  // --kill-child: should the test end without stopping it, the compositor goes with unshare, and
  // with the first process of the process namespace everything the desktop started.
  launch.args = {"--user", std::string("--map-user=") + kUser, std::string("--map-group=") + kUser, "--keep-caps",
                 "--mount", "--net", "--pid", "--fork", "--kill-child", "--",
                 support::in_tree("tests/support/wayland/desktop-session").string()};
  for (auto& word : compositor_command(compositor, x_server, config, ready)) launch.args.push_back(std::move(word));
  launch.env = {{"XDG_RUNTIME_DIR", run.string()},
                {"HOME", (dir_ / "home").string()},
                {"XDG_CONFIG_HOME", (dir_ / "home" / ".config").string()},
                {"XDG_CACHE_HOME", (dir_ / "home" / ".cache").string()},
                {"XDG_DATA_HOME", (dir_ / "home" / ".local" / "share").string()},
                {"DBUS_SESSION_BUS_ADDRESS", bus_->address()},
                {"TAVRIN_TEST_SESSION_FILE", session_file.string()},
                // No settings daemon: mutter's and GTK's settings keep their defaults.
                {"GSETTINGS_BACKEND", "memory"},
                {"XDG_SESSION_TYPE", "wayland"},
                {"XDG_CURRENT_DESKTOP", current_desktop(compositor)}};
  if (media == Media::pipewire) launch.env["TAVRIN_TEST_PIPEWIRE"] = "1";
  if (compositor == Compositor::sway) {
    launch.env.insert({{"WLR_BACKENDS", "headless"}, {"WLR_LIBINPUT_NO_DEVICES", "1"}, {"WLR_RENDERER", "pixman"}});
  }
  if (compositor == Compositor::kwin) {
    // KWin hands its restricted interfaces (the screenshot among them) only to programs whose
    // desktop file names them, unless told otherwise.
    launch.env["KWIN_WAYLAND_NO_PERMISSION_CHECKS"] = "1";
    launch.env["KWIN_SCREENSHOT_NO_PERMISSION_CHECKS"] = "1";
  }
  // The test's own X server or Wayland display, if it has one, is not this desktop's.
  launch.unset_env = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "SWAYSOCK", "I3SOCK", "WAYLAND_SOCKET"};
  session_.emplace(launch);

  // A compositor and its XWayland on a busy machine take seconds; the wait is generous.
  const bool up = support::eventually([&] { return fs::exists(session_file) || !session_->running(); }, 60s);
  if (!up || !fs::exists(session_file)) {
    const std::string said = session_->err_so_far();
    // unshare names itself when the kernel or a container refuses the namespaces.
    unavailable_ = said.starts_with("unshare:");
    why_ = std::string(compositor_name(compositor)) + " did not start: " + last_lines(said);
    return;
  }
  std::istringstream lines(support::read_file(session_file));
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos && equals + 1 < line.size()) environment_[line.substr(0, equals)] = line.substr(equals + 1);
  }
  for (const char* name : {"XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP"}) {
    environment_[name] = launch.env.at(name);
  }
  if (!environment_.contains("WAYLAND_DISPLAY")) {
    why_ = std::string(compositor_name(compositor)) + " named no Wayland display";
    return;
  }

  if (compositor == Compositor::sway || compositor == Compositor::mutter) {
    // A headless seat has no pointer and no keyboard, so no client would take a click or a key:
    // the devices are there before any client starts, as a mouse and a keyboard are. Sway takes
    // them through its virtual pointer and keyboard protocols, mutter through its remote-desktop
    // interface on the session bus.
    support::Launch pointer;
    pointer.program = compositor == Compositor::sway ? support::built(WL_VIRTUAL_INPUT_EXE)
                                                     : support::in_tree("tests/support/wayland/mutter-input");
    pointer.hold_stdin = true;
    input_.emplace(inside(pointer));
    if (!support::eventually([&] { return input_->out_so_far().find('\n') != std::string::npos || !input_->running(); }, 30s) ||
        input_->out_so_far() != "ready\n") {
      why_ = "the virtual pointer and keyboard did not start: " + input_->out_so_far() + input_->err_so_far();
    }
  }
}

Desktop::~Desktop() {
  if (input_) {
    input_->close_stdin();
    input_->wait(10s);
  }
  if (!session_) return;
  // The compositor ends its session and its XWayland (whose lock file in /tmp goes with it); a
  // compositor that does not end in time is killed with everything it started.
  for (const pid_t child : children_of(session_->pid())) ::kill(child, SIGTERM);
  session_->wait(15s);
}

std::string Desktop::pipewire_socket() const { return (dir_ / "run" / "pipewire-0").string(); }

std::string Desktop::logs() {
  std::string out = std::string(compositor_name(compositor_)) + " said:\n" + (session_ ? last_lines(session_->err_so_far(), 40) : "");
  for (const char* name : {"pipewire.log", "wireplumber.log"}) {
    const std::string text = support::read_file(dir_ / "run" / name);
    if (!text.empty()) out += std::string("\n") + name + ":\n" + last_lines(text, 40);
  }
  return out;
}

support::Launch Desktop::inside(support::Launch launch) const {
  support::Launch wrapped = launch;
  wrapped.program = program_path("nsenter");
  std::error_code error;
  const fs::path here = fs::current_path(error);
  wrapped.args = {"--target", std::to_string(session_ ? session_->pid() : 0), "--user", "--mount", "--net",
                  // The test's own user, which the namespace maps to the compositor's.
                  "--preserve-credentials", "--wd=" + (error ? fs::path("/") : here).string(), "--",
                  launch.program.string()};
  wrapped.args.insert(wrapped.args.end(), launch.args.begin(), launch.args.end());
  wrapped.argv0.reset();
  wrapped.env = environment_;
  for (const auto& [name, value] : launch.env) wrapped.env[name] = value;
  for (const auto& name : launch.unset_env) wrapped.env.erase(name);
  // The test's own displays are not this desktop's.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "SWAYSOCK"}) {
    if (!wrapped.env.contains(name) && std::find(launch.unset_env.begin(), launch.unset_env.end(), name) == launch.unset_env.end()) {
      wrapped.unset_env.push_back(name);
    }
  }
  return wrapped;
}

support::Outcome Desktop::run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) const {
  support::Launch launch;
  launch.program = program_path(argv.at(0));
  if (launch.program.empty()) launch.program = argv.at(0);
  launch.args.assign(argv.begin() + 1, argv.end());
  launch.timeout = limit;
  return support::run(inside(launch));
}

std::optional<Picture> Desktop::screenshot(std::optional<Placed> area_asked, std::string* why_not) const {
  const auto fail = [&](std::string why) -> std::optional<Picture> {
    if (why_not) *why_not = std::move(why);
    return std::nullopt;
  };
  const fs::path file = dir_ / "screen.ppm";
  const Placed area = area_asked.value_or(Placed{0, 0, 1280, 800});
  std::vector<std::string> argv;
  switch (compositor_) {
    case Compositor::sway:
      argv = {"grim", "-t", "ppm", "-g",
              std::to_string(area.x) + "," + std::to_string(area.y) + " " + std::to_string(area.width) + "x" +
                  std::to_string(area.height),
              file.string()};
      break;
    case Compositor::kwin:
      argv = {support::in_tree("tests/support/wayland/kwin-screenshot").string(), std::to_string(area.x),
              std::to_string(area.y), std::to_string(area.width), std::to_string(area.height), file.string()};
      break;
    case Compositor::mutter:
      // mutter shows its screen only through its ScreenCast interface as a PipeWire stream, which
      // nothing here reads yet; gnome-shell's Screenshot interface is not mutter's.
      return fail("no screenshot on mutter");
  }
  const auto said = run(argv);
  if (said.status != 0) return fail(argv.front() + ": " + said.err);
  auto picture = read_ppm(support::read_file(file));
  if (!picture) return fail(argv.front() + " wrote no picture that reads as PPM");
  return picture;
}

std::optional<Placed> Desktop::window(const std::string& title) const {
  if (compositor_ != Compositor::sway) return std::nullopt;
  const auto tree = run({"swaymsg", "-t", "get_tree", "--raw"});
  if (tree.status != 0) return std::nullopt;
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(tree.out);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  std::optional<Placed> found;
  std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& node) {
    if (found) return;
    if (node.value("name", nlohmann::json()) == title && node.value("visible", false)) {
      const auto& rect = node["rect"];
      found = Placed{rect.value("x", 0), rect.value("y", 0), rect.value("width", 0), rect.value("height", 0)};
      return;
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
      if (node.contains(children)) {
        for (const auto& child : node[children]) walk(child);
      }
    }
  };
  walk(root);
  return found;
}

bool Desktop::input_command(const std::string& line) {
  if (!input_ || !input_->running()) return false;
  const std::size_t before = line_count(input_->out_so_far());
  input_->write_stdin(line + "\n");
  std::string out;
  if (!support::eventually([&] { return line_count(out = input_->out_so_far()) > before; }, 30s)) return false;
  return out.ends_with("ok\n");
}

std::vector<std::unique_ptr<support::ScopedEnv>> Desktop::join_display() const {
  std::vector<std::unique_ptr<support::ScopedEnv>> joined;
  for (const char* name : {"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"})
    joined.emplace_back(std::make_unique<support::ScopedEnv>(name, environment_.at(name)));
  return joined;
}

bool Desktop::move_pointer(int x, int y) {
  return input_command("move " + std::to_string(x) + " " + std::to_string(y));
}

bool Desktop::click(int x, int y, std::uint32_t button) {
  return move_pointer(x, y) && input_command("click " + std::to_string(button));
}

bool Desktop::press_keys(const std::string& codes) { return input_command("key " + codes); }

NativeWindow::NativeWindow(const Desktop& desktop, const std::string& title, const std::string& colour,
                           const std::string& size, bool text_field) {
  support::Launch launch;
  launch.program = support::in_tree("tests/support/wayland/native-window");
  launch.args = {title, colour, size};
  if (text_field) launch.args.insert(launch.args.begin(), "--entry");
  // GTK's start on a busy machine takes seconds. The window is the test's scenery, not what it
  // tests: one that never drew is started once more before the test is told.
  for (int attempt = 0; attempt < 2; ++attempt) {
    child_.reset();
    child_.emplace(desktop.inside(launch));
    if (support::eventually([&] { return child_->out_so_far().starts_with("ready\n") || !child_->running(); }, 60s) &&
        child_->out_so_far().starts_with("ready\n")) {
      why_.clear();
      return;
    }
    why_ = "the native window did not draw (it printed \"" + child_->out_so_far() + "\"): " + child_->err_so_far();
  }
}

bool NativeWindow::move_pointer_over(Desktop& desktop, int x, int y) {
  const auto entries = [&] {
    const std::string log = events();
    std::size_t count = 0;
    for (std::size_t at = log.find("pointer in\n"); at != std::string::npos; at = log.find("pointer in\n", at + 1)) ++count;
    return count;
  };
  const std::size_t before = entries();
  return desktop.move_pointer(0, 0) && desktop.move_pointer(x, y) &&
         support::eventually([&] { return entries() > before; }, 30s);
}

std::string NativeWindow::events() {
  const std::string out = child_->out_so_far();
  return out.starts_with("ready\n") ? out.substr(6) : out;
}

}  // namespace waylandtest

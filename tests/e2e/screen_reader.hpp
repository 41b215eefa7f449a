#pragma once
// A screen reader of the test's own, for the tests that read the app's windows as a screen reader
// user meets them.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/nlohmann_json.hpp"
#include "support/process.hpp"
#include "support/tree_paths.hpp"

// A screen reader of the test's own on the test's session bus: at-spi2-core's bus launcher, its
// socket in a folder of the test's own, with toolkit accessibility turned on as the desktop's
// setting would, and the small libatspi client of tests/x11/programs to read what it finds. Made
// before the app starts, so that the app finds the accessibility bus.
class ScreenReader {
 public:
  static constexpr const char* kLauncher = "/usr/libexec/at-spi-bus-launcher";
  static constexpr const char* kPython = "/usr/bin/python3";  // the system's, which has the bindings

  // Why no screen reader can run here; none when one can.
  static std::optional<std::string> unavailable() {
    if (!std::filesystem::exists(kLauncher)) return "at-spi2-core is not installed";
    support::Launch probe;
    probe.program = kPython;
    probe.args = {"-c", "import gi; gi.require_version('Atspi', '2.0')"};
    if (support::run(probe).status != 0) return "the libatspi Python bindings are not installed";
    return std::nullopt;
  }
  ScreenReader(std::string bus_address, const std::filesystem::path& runtime) : bus_(std::move(bus_address)) {
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    support::Launch launcher;
    launcher.program = kLauncher;
    launcher.args = {"--launch-immediately"};
    // The launcher keeps its IsEnabled setting in memory: the test's bus starts no dconf.
    launcher.env = {{"DBUS_SESSION_BUS_ADDRESS", bus_}, {"XDG_RUNTIME_DIR", runtime.string()}, {"GSETTINGS_BACKEND", "memory"}};
    launcher.unset_env = {"AT_SPI_BUS_ADDRESS"};
    launcher.timeout = std::chrono::seconds(600);
    launcher_.emplace(launcher);
  }
  // The launcher's bus daemon and registry share its process group; none outlives the test.
  ~ScreenReader() { ::kill(-launcher_->pid(), SIGTERM); }
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  // Turns toolkit accessibility on; the launcher takes its name on the bus a moment after it starts.
  bool enable() const {
    support::Launch enable;
    enable.program = "/usr/bin/gdbus";
    enable.args = {"call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method",
                   "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled", "<true>"};
    enable.env = {{"DBUS_SESSION_BUS_ADDRESS", bus_}};
    return support::eventually([&] { return support::run(enable).status == 0; }, std::chrono::seconds(30));
  }
  // The client's tree of the Kivra applications on the bus, as JSON text; empty when it failed.
  std::string tree() const {
    support::Launch client;
    client.program = kPython;
    client.args = {support::in_tree("tests/x11/programs/atspi_client.py").string(), "tree"};
    client.env = {{"DBUS_SESSION_BUS_ADDRESS", bus_}};
    client.unset_env = {"AT_SPI_BUS_ADDRESS"};
    const auto outcome = support::run(client);
    return outcome.status == 0 ? outcome.out : std::string();
  }
  // The client as a screen reader that was running before the app started: connected all along,
  // it learns of windows only from what the application announces. It prints {"ready": true}
  // once it listens, then {"windows": n} once a window is seen or `seconds` have passed.
  support::Child follow(int seconds) const {
    support::Launch client;
    client.program = kPython;
    client.args = {support::in_tree("tests/x11/programs/atspi_client.py").string(), "follow", std::to_string(seconds)};
    client.env = {{"DBUS_SESSION_BUS_ADDRESS", bus_}};
    client.unset_env = {"AT_SPI_BUS_ADDRESS"};
    client.timeout = std::chrono::seconds(seconds + 60);
    return support::Child(client);
  }
  // Whether a node of the client's tree (or one under it) is named `name`.
  static bool names(const nlohmann::json& node, const std::string& name) {
    bool found = false;
    visit(node, [&](const nlohmann::json& object) { found = found || object.value("name", "") == name; });
    return found;
  }
  // Every name and text of the tree's objects, in the tree's order.
  static std::vector<std::string> said(const nlohmann::json& node) {
    std::vector<std::string> out;
    visit(node, [&](const nlohmann::json& object) {
      out.push_back(object.value("name", ""));
      if (object.contains("text") && object["text"].is_string()) out.push_back(object["text"].get<std::string>());
    });
    return out;
  }
  // The names of the tree's objects of `role` whose names start with `prefix`, in the tree's order.
  static std::vector<std::string> named(const nlohmann::json& node, const std::string& role, const std::string& prefix) {
    std::vector<std::string> out;
    visit(node, [&](const nlohmann::json& object) {
      const std::string name = object.value("name", "");
      if (object.value("role", "") == role && name.starts_with(prefix)) out.push_back(name);
    });
    return out;
  }

 private:
  // Every object of the tree, parents before their children.
  static void visit(const nlohmann::json& node, const std::function<void(const nlohmann::json&)>& each) {
    if (node.is_object()) {
      if (node.contains("name") && node["name"].is_string()) each(node);
      for (const auto& [key, value] : node.items()) {
        if (value.is_array() || value.is_object()) visit(value, each);
      }
    } else if (node.is_array()) {
      for (const auto& child : node) visit(child, each);
    }
  }

  std::string bus_;
  std::optional<support::Child> launcher_;
};

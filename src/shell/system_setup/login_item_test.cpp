#include "system_setup/login_item.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tavrin::desktop::login_item {
namespace {

namespace fs = std::filesystem;

// A service that answers from a script and counts what it was asked.
class FakeService final : public Service {
 public:
  Raw raw = Raw::NotRegistered;
  Raw after_register = Raw::Enabled;
  std::optional<std::string> refuse;  // the service's error for (un)registering
  int registered = 0;
  int unregistered = 0;

  base::Result<Raw> raw_status() override { return raw; }
  base::Result<void> register_app() override {
    ++registered;
    if (refuse) return std::unexpected(base::Report(*refuse));
    raw = after_register;
    return {};
  }
  base::Result<void> unregister_app() override {
    ++unregistered;
    if (refuse) return std::unexpected(base::Report(*refuse));
    raw = Raw::NotRegistered;
    return {};
  }
  base::Result<void> open_settings() override { return {}; }
};

control::ControlPayload expect_done(std::string message, bool changed) {
  return control::payload::Done{std::move(message), changed};
}
control::ControlPayload expect_error(std::string code, std::string message) {
  return control::payload::Error{std::move(code), std::move(message)};
}

const std::string kApproval = "waiting for approval in System Settings › General › Login Items";

TEST(LaunchAtLogin, CommandTable) {
  using Raw = Service::Raw;
  struct Case {
    const char* name;
    Raw raw;
    Command command;
    bool installed;
    control::ControlPayload reply;
    int registered;
    int unregistered;
    std::optional<std::string> refuse = std::nullopt;
    Raw after_register = Raw::Enabled;
  };
  const Case cases[] = {
      {"show off", Raw::NotRegistered, Command::Show, false, expect_done("Launch at login is off", false), 0, 0},
      {"show not found", Raw::NotFound, Command::Show, true, expect_done("Launch at login is off", false), 0, 0},
      {"show on", Raw::Enabled, Command::Show, true, expect_done("Launch at login is on", false), 0, 0},
      {"turn on", Raw::NotRegistered, Command::TurnOn, true, expect_done("Launch at login is on", true), 1, 0},
      {"turn on needing approval", Raw::NotRegistered, Command::TurnOn, true,
       expect_done("Launch at login is " + kApproval, true), 1, 0, std::nullopt, Raw::RequiresApproval},
      {"on again", Raw::Enabled, Command::TurnOn, true, expect_done("Launch at login is already on", false), 0, 0},
      {"on while waiting", Raw::RequiresApproval, Command::TurnOn, true,
       expect_done("Launch at login is already " + kApproval, false), 0, 0},
      {"off while waiting", Raw::RequiresApproval, Command::TurnOff, true, expect_done("Launch at login is off", true),
       0, 1},
      {"off again", Raw::NotRegistered, Command::TurnOff, false, expect_done("Launch at login is already off", false),
       0, 0},
      {"not installed", Raw::NotRegistered, Command::TurnOn, false,
       expect_error("unsupported", "only an installed Tavrin can launch at login"), 0, 0},
      {"service refuses", Raw::Enabled, Command::TurnOff, true,
       expect_error("failed", "couldn't change launch at login: denied"), 0, 1, "denied"},
      {"unknown status", Raw::Unknown, Command::Show, true,
       expect_error("failed", "macOS returned an unknown login item status"), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service;
    service.raw = c.raw;
    service.refuse = c.refuse;
    service.after_register = c.after_register;
    EXPECT_EQ(run_command(c.command, service, c.installed), c.reply);
    EXPECT_EQ(service.registered, c.registered);
    EXPECT_EQ(service.unregistered, c.unregistered);
  }
}

TEST(LaunchAtLogin, AutostartEntryOnAndOff) {
  support::TempDir temp;
  const auto entry = temp / "config" / "autostart" / "tavrin.desktop";
  AutostartService service(entry, "/opt/My Apps/Tavrin 100%/bin/tavrin");
  EXPECT_EQ(run_command(Command::TurnOn, service, true), expect_done("Launch at login is on", true));
  const auto text = support::read_file(entry);
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/opt/My Apps/Tavrin 100%%/bin/tavrin\" app --hidden\n"), std::string::npos) << text;
  EXPECT_EQ(run_command(Command::TurnOn, service, true), expect_done("Launch at login is already on", false));
  EXPECT_EQ(run_command(Command::TurnOff, service, true), expect_done("Launch at login is off", true));
  EXPECT_FALSE(fs::exists(entry));

  // An entry the desktop keeps hidden never starts the app.
  support::write_file(entry, "[Desktop Entry]\nExec=tavrin app --hidden\nHidden=true\n");
  EXPECT_EQ(status(service).value(), LoginItemStatus::Off);
  fs::remove(entry);
  fs::create_directory(entry);
  EXPECT_FALSE(status(service).has_value());
}

TEST(LaunchAtLogin, ExecQuoting) {
  EXPECT_NE(autostart_entry("/usr/bin/tavrin").find("\nExec=/usr/bin/tavrin app --hidden\n"), std::string::npos);
  EXPECT_NE(autostart_entry("/a/$x`\"\\/tavrin").find(R"(Exec="/a/\\$x\\`\\"\\\\/tavrin" app --hidden)"),
            std::string::npos)
      << autostart_entry("/a/$x`\"\\/tavrin");
}

TEST(LaunchAtLogin, EntryPathFollowsXdgConfigHome) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  EXPECT_EQ(autostart_entry_path().value(), fs::path("/tmp/cfg/autostart/tavrin.desktop"));
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as the XDG rules say
  EXPECT_EQ(autostart_entry_path().value().filename(), "tavrin.desktop");
  EXPECT_NE(autostart_entry_path().value(), fs::path("relative/autostart/tavrin.desktop"));
  if (old) ::setenv("XDG_CONFIG_HOME", old->c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
}

TEST(LaunchAtLogin, WorkerAnswersInOrderAndEndsWithItsChannel) {
  FakeService service;
  auto [request_tx, request_rx] = base::unbounded_channel<LoginItemRequest>();
  auto [answer_tx, answer_rx] = base::unbounded_channel<Answer>();
  auto worker = spawn_worker(service, std::move(request_rx), std::move(answer_tx));
  request_tx.send(LoginItemRequest::Report);
  request_tx.send(LoginItemRequest::TurnOn);
  request_tx.send(LoginItemRequest::OpenSettings);
  const auto first = answer_rx.recv().value();
  EXPECT_EQ(first.status, LoginItemStatus::Off);
  EXPECT_EQ(answer_rx.recv().value().status, LoginItemStatus::On);
  EXPECT_EQ(answer_rx.recv().value().status, LoginItemStatus::On);
  { auto closing = std::move(request_tx); }
  worker.join();
  EXPECT_FALSE(answer_rx.recv().has_value());

  FakeService refusing;
  refusing.refuse = "denied";
  auto [tx2, rx2] = base::unbounded_channel<LoginItemRequest>();
  auto [atx2, arx2] = base::unbounded_channel<Answer>();
  auto worker2 = spawn_worker(refusing, std::move(rx2), std::move(atx2));
  tx2.send(LoginItemRequest::TurnOn);
  const auto refused = arx2.recv().value();
  EXPECT_EQ(refused.error, "denied");
  EXPECT_EQ(refused.status, LoginItemStatus::Off);
  { auto closing = std::move(tx2); }
  worker2.join();
}

}  // namespace
}  // namespace tavrin::desktop::login_item

// The idle desktop app on a sound server of the test's own, with a tray on a bus of the test's:
// what it costs at rest (threads, connections) and how it follows the server going away and
// coming back.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "support/dbus_daemon.hpp"
#include "support/process.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_dir.hpp"
#include "support/tray_host.hpp"
#include "support/xvfb.hpp"
#include "tavrin_launch.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kRestarted = "PulseAudio server (pulseaudio or pipewire-pulse) restarted";

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

class AppOnTheSoundServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!support::PulseServer::available()) GTEST_SKIP() << "pulseaudio is not installed";
    if (!display_->ok()) GTEST_SKIP() << display_->why();
    if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
    fs::create_directories(data_ / "run");
    fs::permissions(data_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    write_settings_without_language_detection(data_.path());
    support::write_file(data_ / "onboarding-complete", "");
    // Signed in, so that the listener holds the microphone and the device watch runs.
    write_signed_in_account(data_.path());
    server_.emplace();
    microphone_ = server_->add_pipe_source("desk_mic", "Desk microphone");
    server_->set_default_source("desk_mic");
    bus_.emplace();
    tray_.emplace(bus_->address());
    auto launch = tavrin_launch(data_.path(), {"app", "--hidden"});
    launch.env["XDG_RUNTIME_DIR"] = (data_ / "run").string();
    launch.env["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
    launch.env["TAVRIN_URL"] = "http://127.0.0.1:9";  // nothing leaves the machine
    app_.emplace(launch);
    ASSERT_TRUE(support::eventually([&] { return log().find("desktop event loop running") != std::string::npos; }, 60s))
        << app_->err_so_far() << log();
    ASSERT_TRUE(support::eventually([&] { return !tray_->registered().empty(); }, 30s)) << log();
  }

  std::string log() const {
    std::error_code error;
    if (!fs::exists(data_ / "logs" / "process.log", error)) return "";
    return support::read_file(data_ / "logs" / "process.log");
  }

  // The clients of the sound server that the app's process holds.
  std::size_t app_clients() {
    const auto clients = server_->pactl({"list", "clients"});
    return count_of(clients, "application.process.id = \"" + std::to_string(app_->pid()) + "\"");
  }

  std::optional<x11test::Xvfb> display_{std::in_place};
  support::TempDir data_;
  std::optional<support::PulseServer> server_;
  fs::path microphone_;
  std::optional<support::DbusDaemon> bus_;
  std::optional<support::FakeStatusWatcher> tray_;
  std::optional<support::Child> app_;
};

TEST_F(AppOnTheSoundServer, AtRestItStartsNoThreadsAndHoldsOneConnection) {
  // What start-up starts late (the meeting watcher's first turns, the tray's menu) has started
  // once no thread has come or gone for five seconds. A fixed pause was too short on a loaded
  // machine; a thread started again and again never lets the wait end.
  auto settled = support::thread_ids(app_->pid());
  auto since = std::chrono::steady_clock::now();
  ASSERT_TRUE(support::eventually(
      [&] {
        auto now = support::thread_ids(app_->pid());
        if (now != settled) {
          settled = std::move(now);
          since = std::chrono::steady_clock::now();
          return false;
        }
        return std::chrono::steady_clock::now() - since >= 5s;
      },
      120s))
      << "the app's threads settle after start-up: " << settled.size() << " now";
  const auto before = support::thread_ids(app_->pid());
  std::this_thread::sleep_for(10s);
  const auto after = support::thread_ids(app_->pid());
  std::vector<std::string> started;
  for (const auto& id : after)
    if (!before.contains(id)) started.push_back(id + " (" + support::thread_name(app_->pid(), id) + ")");
  EXPECT_TRUE(started.empty()) << started.size() << " threads started at rest, the first " << started.front();
  EXPECT_EQ(app_clients(), 1U) << server_->pactl({"list", "clients"});
}

TEST_F(AppOnTheSoundServer, AServerThatComesBackIsFoundAgain) {
  ASSERT_TRUE(support::eventually([&] { return app_clients() == 1; }, 30s));
  server_->kill();
  std::this_thread::sleep_for(3s);
  server_->start();
  server_->add_pipe_source("second_mic", "Second microphone");
  // The tries come 1, 2 and 4 s apart: a server back after 3 s is found by the third.
  ASSERT_TRUE(support::eventually([&] { return app_clients() == 1; }, 60s)) << log();
  ASSERT_TRUE(support::eventually([&] { return log().find(kRestarted) != std::string::npos; }, 30s)) << log();

  // The microphone-activity watch reads the new server: a recording there is seen (parec is
  // pacat by another name).
  support::Launch record;
  record.program = "/usr/bin/parec";
  record.args = {"--device=second_mic", "/dev/null"};
  record.timeout = 120s;
  support::Child recorder(record);
  ASSERT_TRUE(support::eventually(
      [&] {
        const auto text = log();
        const auto restarted = text.find(kRestarted);
        const auto seen = text.find("microphone application activity changed", restarted);
        return seen != std::string::npos && text.find("pacat", seen) != std::string::npos;
      },
      30s))
      << log();
  EXPECT_EQ(count_of(log(), kRestarted), 1U) << log();
}

}  // namespace

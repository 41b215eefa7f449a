#pragma once
// The surroundings of a desktop app that records meetings: an X server and a sound server of the
// test's own, whose default output is "speakers" and whose default source is a pipe microphone,
// a signed-in account, onboarding done, and the cloud stand-in. Fixtures derive from it and add
// their settings and environment.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/cloud_standin.hpp"
#include "support/nlohmann_json.hpp"
#include "support/process.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"
#include "tavrin_launch.hpp"

class AppWithSound : public ::testing::Test {
 protected:
  // `xvfb`: further arguments of the X server (a later "-screen 0 WxHxD" sets another size).
  explicit AppWithSound(const std::vector<std::string>& xvfb = {}) : display(xvfb) {}

  void SetUp() override {
    if (!support::PulseServer::available()) GTEST_SKIP() << "pulseaudio is not installed";
    if (!display.ok()) GTEST_SKIP() << display.why();
    std::filesystem::create_directories(data / "run");
    std::filesystem::permissions(data / "run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    server.emplace();
    server->set_default_sink("speakers");
    fifo = server->add_pipe_source("desk_mic", "Desk microphone", "", "float32le", 16000, 1);
    server->set_default_source("desk_mic");
    write_signed_in_account(data.path());
    support::write_file(data / "onboarding-complete", "");
  }

  // A run of `tavrin` against the stand-in, the test's own runtime folder and no session bus.
  support::Launch launch(std::vector<std::string> args) {
    auto l = tavrin_launch(data.path(), std::move(args));
    l.env["TAVRIN_URL"] = standin.url();
    l.env["XDG_RUNTIME_DIR"] = (data / "run").string();
    l.env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
    return l;
  }

  // Whether a recording stream reads the source `name` ("speakers.monitor": what the speakers
  // play, which a meeting's system track records) and is not corked, as the sound server lists
  // its streams.
  bool recorded_from(const std::string& name) {
    try {
      std::string index;
      std::istringstream sources(server->pactl({"list", "short", "sources"}));
      for (std::string line; std::getline(sources, line);) {
        std::istringstream fields(line);
        std::string number, source;
        if (fields >> number >> source && source == name) index = number;
      }
      if (index.empty()) return false;
      // "Source Output #N" blocks, each with its "Source: <index>" and "Corked: yes|no" lines.
      std::istringstream outputs(server->pactl({"list", "source-outputs"}));
      bool reads = false;
      for (std::string line; std::getline(outputs, line);) {
        std::istringstream fields(line);
        std::string key, value;
        fields >> key >> value;
        if (key == "Source") reads = false;  // the next block
        if (key == "Source:") reads = value == index;
        if (key == "Corked:" && reads && value == "no") return true;
      }
    } catch (const std::runtime_error&) {
      // A server too busy to answer pactl has not been seen recording yet.
    }
    return false;
  }

  // The lines of a JSON-lines log a stand-in wrote, in order; none if it wrote nothing.
  static std::vector<nlohmann::json> json_lines(const std::filesystem::path& file) {
    std::vector<nlohmann::json> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }

  x11test::Xvfb display;
  support::TempDir data;
  std::optional<support::PulseServer> server;
  std::filesystem::path fifo;  // the pipe microphone
  // The cloud is the local stand-in: nothing leaves the machine.
  support::CloudStandIn standin;
};

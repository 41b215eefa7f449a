#include "local_api/control_client.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "control/cli/labs.hpp"
#include "labs/running_app.hpp"
#include "local_api/discovery.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::local_api::discovery {
namespace {

namespace fs = std::filesystem;
using support::LoopbackServer;
using support::Reply;

const std::string kToken = "tavrin_" + std::string(64, 'a');

std::uint16_t port_of(const LoopbackServer& server) {
  const std::string url = server.url("");
  return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
}

std::string done_body(const std::string& message) {
  return control::to_json(control::ControlResponse{control::CONTROL_VERSION, control::payload::Done{message, true}})
      .value();
}

// An app data folder with a hand-written discovery file.
class ControlClient : public ::testing::Test {
 protected:
  ControlClient() {
    char pattern[] = "/tmp/control_client_XXXXXX";
    folder_ = ::mkdtemp(pattern);
    ::setenv("TAVRIN_APPLICATION_SUPPORT_DIR", folder_.c_str(), 1);
  }
  ~ControlClient() override {
    ::unsetenv("TAVRIN_APPLICATION_SUPPORT_DIR");
    fs::remove_all(folder_);
  }
  void discover(std::uint16_t port) {
    std::ofstream(folder_ / "local-api.json") << to_text({port, kToken, "2", static_cast<std::uint32_t>(::getpid())});
  }
  // A port nothing listens on: bound, then closed.
  static std::uint16_t closed_port() {
    std::uint16_t port = 0;
    {
      LoopbackServer server([](const support::Seen&, std::size_t) { return Reply{}; });
      port = port_of(server);
    }
    return port;
  }
  control::cli::LabsEnvironment labs_environment() const {
    return {folder_ / "settings.json", {}, {.macos = false, .development = false, .replay = false},
            labs::set_in_running_app};
  }

  fs::path folder_;
};

TEST_F(ControlClient, LabsOnPostsSettingsSetWithTheToken) {
  LoopbackServer server([](const support::Seen&, std::size_t) { return Reply{200, {}, done_body("Set"), {}}; });
  discover(port_of(server));
  control::cli::LabsCommand on = control::cli::labs_command::On{"copy-only"};
  auto printed = control::cli::run_labs({on}, labs_environment());
  ASSERT_TRUE(printed) << printed.error().alternate();
  EXPECT_EQ(*printed, "Turned copy-only on.\n");

  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/control");
  EXPECT_EQ(seen[0].authorization, "Bearer " + kToken);
  auto request = control::read_request(seen[0].body);
  ASSERT_TRUE(request) << seen[0].body;
  const auto* set = std::get_if<control::command::SettingsSet>(&request->command);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->key, "labs.copy_only");
  EXPECT_EQ(set->value, "true");
  EXPECT_FALSE(fs::exists(folder_ / "settings.json")) << "the running app writes its own settings";
}

TEST_F(ControlClient, AnUnreachableAppFailsWithoutTouchingTheFile) {
  std::ofstream(folder_ / "settings.json") << "{}";
  const auto before = fs::last_write_time(folder_ / "settings.json");
  discover(closed_port());
  control::cli::LabsCommand on = control::cli::labs_command::On{"copy-only"};
  auto printed = control::cli::run_labs({on}, labs_environment());
  ASSERT_FALSE(printed);
  EXPECT_TRUE(printed.error().alternate().starts_with("could not connect to Tavrin's local API: "))
      << printed.error().alternate();
  EXPECT_EQ(support::read_file(folder_ / "settings.json"), "{}");
  EXPECT_EQ(fs::last_write_time(folder_ / "settings.json"), before);
}

TEST_F(ControlClient, TheAppsRefusalIsTheCommandsError) {
  LoopbackServer server([](const support::Seen&, std::size_t) {
    return Reply{200, {},
                 control::to_json(control::error_reply("managed", "`labs.copy_only` can't be changed: Labs features "
                                                                  "are managed by your organization"))
                     .value(),
                 {}};
  });
  discover(port_of(server));
  control::cli::LabsCommand on = control::cli::labs_command::On{"copy-only"};
  auto printed = control::cli::run_labs({on}, labs_environment());
  ASSERT_FALSE(printed);
  EXPECT_EQ(printed.error().alternate(),
            "`labs.copy_only` can't be changed: Labs features are managed by your organization");
}

TEST_F(ControlClient, FailuresAsCodesAndSentences) {
  const control::ControlRequest status{control::CONTROL_VERSION, control::command::Status{}};
  auto missing = send_control(status);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "not-running");
  EXPECT_EQ(missing.error().message, "Tavrin is not running; run `tavrin start`");

  struct Row {
    Reply reply;
    const char* message;
  };
  const Row rows[] = {
      {Reply{404, {}, "", {}}, "Tavrin refused the request (http-404)"},
      {Reply{504, {}, R"({"code":"control-timeout"})", {}}, "Tavrin didn't answer in time; check `tavrin status`"},
      {Reply{503, {}, R"({"code":"control-busy"})", {}}, "Tavrin is busy with other control commands; try again"},
      {Reply{500, {}, R"({"code":5})", {}}, "Tavrin refused the request (http-500)"},
      {Reply{200, {}, R"({"status":"done","message":"x","changed":true})", {}},
       "Tavrin sent an invalid control reply: missing field `version`"},
      {Reply{200, {}, std::string(1'048'577, ' '), {}}, "Tavrin's response is too large"},
  };
  for (const auto& row : rows) {
    LoopbackServer server([&](const support::Seen&, std::size_t) { return row.reply; });
    discover(port_of(server));
    auto reply = send_control(status);
    ASSERT_FALSE(reply) << row.message;
    EXPECT_EQ(reply.error().code, "transport");
    EXPECT_TRUE(reply.error().message.starts_with(row.message)) << reply.error().message;
  }

  LoopbackServer server([](const support::Seen&, std::size_t) { return Reply{200, {}, done_body("Done."), {}}; });
  discover(port_of(server));
  auto reply = send_control(status);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(std::get<control::payload::Done>(reply->payload).message, "Done.");
}

}  // namespace
}  // namespace tavrin::local_api::discovery

#include "control/developer.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tavrin::control::developer {
namespace {

std::string read_back(std::string_view body) {
  auto command = read_command(body);
  if (!command) return "rejected";
  return std::visit(
      [](const auto& c) -> std::string {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, command::Status>) {
          return "status";
        } else if constexpr (std::is_same_v<C, command::Hud>) {
          return "hud " + std::string(hud_state_name(c.state));
        } else {
          return "show-pane " + std::string(pane_name(c.pane));
        }
      },
      *command);
}

TEST(DeveloperCommands, Reading) {
  const std::pair<const char*, const char*> rows[] = {
      {R"({"command":"status"})", "status"},
      {R"({"command":"status","extra":[1]})", "status"},
      {R"({"command":"hud","state":"processing","extra":1})", "hud processing"},
      {R"({"state":{"recording":null},"command":"hud"})", "hud recording"},
      {R"({"command":"hud","state":{"reset":{}}})", "hud reset"},
      {R"({"command":"hud"})", "rejected"},
      {R"({"command":"hud","state":"idle"})", "rejected"},
      {R"({"command":"hud","state":"reset","state":"reset"})", "rejected"},
      {R"({"command":"status","command":"status"})", "rejected"},
      {R"({"command":1,"state":"reset"})", "rejected"},
      {R"(["show-pane","meetings"])", "show-pane meetings"},
      {R"(["status"])", "status"},
      {R"(["show-pane"])", "rejected"},
      {R"(["show-pane","meetings","history"])", "rejected"},
      {R"(["status",1])", "rejected"},
      {R"({"command":"show-pane","pane":"guide"})", "rejected"},
      {R"("status")", "rejected"},
      {R"( {"command":"status"} x)", "rejected"},
  };
  for (const auto& [body, expected] : rows) EXPECT_EQ(read_back(body), expected) << body;
}

TEST(DeveloperCommands, AnUnknownHudStateNamesTheWordAndTheChoices) {
  auto command = read_command(R"({"command":"hud","state":"done"})");
  ASSERT_FALSE(command);
  EXPECT_EQ(command.error().message(),
            "unknown variant `done`, expected one of `reset`, `recording`, `transcribing`, `processing`");
}

TEST(DeveloperCommands, CarryingOut) {
  std::vector<std::pair<int, std::vector<float>>> updates;
  std::vector<DeveloperPane> panes;
  DeveloperHost host{[] { return false; },
                     [&](std::uint8_t kind, std::span<const float> values) {
                       updates.emplace_back(kind, std::vector<float>(values.begin(), values.end()));
                     },
                     [&](DeveloperPane pane) { panes.push_back(pane); }};

  EXPECT_EQ(to_json(carry_out(command::Status{}, host)), R"({"status":"state","window_open":false,"pane":null})");
  EXPECT_EQ(to_json(carry_out(command::Hud{HudState::recording}, host)), R"({"status":"ok"})");
  ASSERT_EQ(updates.size(), 3U);
  EXPECT_EQ(updates[0].first, 0);
  EXPECT_EQ(updates[1].first, 3);
  EXPECT_EQ(updates[2], (std::pair<int, std::vector<float>>{4, {0.08F, 0.42F}}));

  EXPECT_EQ(to_json(carry_out(command::ShowPane{DeveloperPane::hud_lab}, host)),
            R"({"status":"error","code":"pane-unavailable","message":"the Kivra window has no HudLab pane"})");
  EXPECT_TRUE(panes.empty());
  carry_out(command::ShowPane{DeveloperPane::meetings}, host);
  EXPECT_EQ(panes, std::vector<DeveloperPane>{DeveloperPane::meetings});
}

}  // namespace
}  // namespace tavrin::control::developer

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
          const std::string state = c.state ? std::string(hud_state_name(*c.state)) : "kept";
          return "hud " + state + (c.language ? " heard " + *c.language : "");
        } else if constexpr (std::is_same_v<C, command::ShowPane>) {
          return "show-pane " + std::string(pane_name(c.pane));
        } else if constexpr (std::is_same_v<C, command::Elements>) {
          std::string text = "elements";
          if (c.settle) text += " settled after " + std::to_string(c.settle->pointer_inputs) + (c.settle->resting ? " at rest" : "");
          if (c.keys) {
            text += " keyed";
            for (const auto& key : *c.keys) text += " " + key;
          }
          return text;
        } else if constexpr (std::is_same_v<C, command::RecordShortcut>) {
          return "record-shortcut " + std::to_string(c.slot);
        } else if constexpr (std::is_same_v<C, command::WindowRequest>) {
          return "window-request " + std::to_string(c.kind) + "/" + std::to_string(c.sub_kind) + "/" +
                 std::to_string(c.value) + " \"" + c.text + "\"";
        } else {
          constexpr const char* stages[] = {"idle", "recording", "transcribing"};
          std::string text = std::string("meeting ") + stages[static_cast<int>(c.stage)] + " \"" + c.title + "\"";
          if (c.elapsed_ms) text += " " + std::to_string(*c.elapsed_ms) + "ms";
          if (c.chapters) {
            text += " [";
            for (const auto& chapter : *c.chapters) text += chapter.title + "@" + std::to_string(chapter.start_ms) + ";";
            text += "]";
          }
          return text;
        }
      },
      *command);
}

TEST(DeveloperCommands, Reading) {
  const std::pair<const char*, const char*> rows[] = {
      {R"({"command":"status"})", "status"},
      {R"({"command":"elements"})", "elements"},
      {R"(["elements"])", "elements"},
      {R"(["elements", 1])", "rejected"},
      // A listing that waits for the window to take the input sent and settle.
      {R"({"command":"elements","settle":{}})", "elements settled after 0 at rest"},
      {R"({"settle":{"pointer_inputs":6,"resting":false},"command":"elements"})", "elements settled after 6"},
      {R"({"command":"elements","settle":{"resting":true,"extra":1}})", "elements settled after 0 at rest"},
      {R"({"command":"elements","settle":{"pointer_inputs":-1}})", "rejected"},
      {R"({"command":"elements","settle":{"pointer_inputs":1.5}})", "rejected"},
      {R"({"command":"elements","settle":{"resting":1}})", "rejected"},
      {R"({"command":"elements","settle":true})", "rejected"},
      {R"({"command":"elements","settle":{},"settle":{}})", "rejected"},
      {R"({"command":"elements","settle":{"pointer_inputs":1,"pointer_inputs":2}})", "rejected"},
      {R"({"command":"status","settle":{}})", "status"},
      // A listing of a few keys only, or of none with a settle.
      {R"({"command":"elements","keys":["nav-general","segment1"]})", "elements keyed nav-general segment1"},
      {R"({"command":"elements","keys":[],"settle":{"pointer_inputs":2,"resting":false}})", "elements settled after 2 keyed"},
      {R"({"command":"elements","keys":"nav-general"})", "rejected"},
      {R"({"command":"elements","keys":[1]})", "rejected"},
      {R"({"command":"elements","keys":[],"keys":[]})", "rejected"},
      {R"({"command":"window-request","request":{"kind":2,"value":1}})", "window-request 2/0/1 \"\""},
      {R"(["window-request",{"kind":0,"sub_kind":1,"value":3,"text":"t"}])", "window-request 0/1/3 \"t\""},
      {R"({"command":"window-request","request":{"value":1}})", "rejected"},
      {R"({"command":"window-request","request":{"kind":256}})", "rejected"},
      {R"({"command":"window-request"})", "rejected"},
      {R"({"command":"record-shortcut","slot":0})", "record-shortcut 0"},
      {R"(["record-shortcut",7])", "rejected"},
      {R"({"command":"status","extra":[1]})", "status"},
      {R"({"command":"hud","state":"processing","extra":1})", "hud processing"},
      {R"({"state":{"recording":null},"command":"hud"})", "hud recording"},
      {R"({"command":"hud","state":{"reset":{}}})", "hud reset"},
      {R"({"command":"hud"})", "rejected"},
      {R"({"command":"hud","state":"idle"})", "rejected"},
      {R"({"command":"hud","state":"reset","state":"reset"})", "rejected"},
      // The spoken-language warning's seam: a language code, nothing else.
      {R"({"command":"hud","state":"recording","language":"de"})", "hud recording heard de"},
      {R"({"language":"zh-Hant","command":"hud","state":"recording"})", "hud recording heard zh-Hant"},
      {R"({"command":"hud","state":"recording","language":""})", "rejected"},
      {R"({"command":"hud","state":"recording","language":"../de"})", "rejected"},
      {R"({"command":"hud","state":"recording","language":"de fr"})", "rejected"},
      {R"({"command":"hud","state":"recording","language":"abcdefghijklmnopq"})", "rejected"},
      {R"({"command":"hud","state":"recording","language":7})", "rejected"},
      {R"({"command":"hud","state":"recording","language":"de","language":"fr"})", "rejected"},
      {R"({"command":"hud","language":"de"})", "hud kept heard de"},
      {R"({"command":"hud","language":"../de"})", "rejected"},
      {R"({"command":"hud","language":null})", "rejected"},
      {R"({"command":"status","language":"de"})", "status"},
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
      // The stand-in meeting recorder.
      {R"({"command":"meeting","meeting":{"stage":"recording","title":"T","elapsed_ms":3723000}})",
       "meeting recording \"T\" 3723000ms"},
      {R"(["meeting",{"stage":"recording","chapters":[{"title":"Intro","start_ms":0},{"title":"Plan","start_ms":65000}]}])",
       "meeting recording \"\" [Intro@0;Plan@65000;]"},
      {R"({"command":"meeting","meeting":{"stage":"recording","chapters":[]}})", "meeting recording \"\" []"},
      {R"({"command":"meeting","meeting":{"stage":"idle"}})", "meeting idle \"\""},
      {R"(["meeting",{"stage":"transcribing"}])", "meeting transcribing \"\""},
      {R"({"command":"meeting"})", "rejected"},
      {R"({"command":"meeting","meeting":"recording"})", "rejected"},
      {R"({"command":"meeting","meeting":{"stage":"paused"}})", "rejected"},
      {R"({"command":"meeting","meeting":{"title":"T"}})", "rejected"},
      {R"({"command":"meeting","meeting":{"stage":"recording","elapsed_ms":-1}})", "rejected"},
      {R"({"command":"meeting","meeting":{"stage":"recording","elapsed_ms":1.5}})", "rejected"},
      {R"({"command":"meeting","meeting":{"stage":"recording","title":3}})", "rejected"},
      {R"({"command":"meeting","meeting":{"stage":"recording","chapters":[{"title":"Intro"}]}})", "rejected"},
      {R"({"command":"meeting","meeting":{"stage":"recording","chapters":{}}})", "rejected"},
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
  EXPECT_EQ(updates[2], (std::pair<int, std::vector<float>>{4, {0.08F}}));
  // The warning follows the state's messages, and only a host that takes it gets it.
  const command::Hud warned{HudState::recording, "de"};
  EXPECT_EQ(to_json(carry_out(warned, host)), R"({"status":"ok"})");
  std::vector<std::string> heard;
  host.send_hud_language = [&](std::string_view code) {
    heard.emplace_back(code);
    EXPECT_EQ(updates.size(), 9U) << "after Reset, RecordingStarted and Level";
  };
  EXPECT_EQ(to_json(carry_out(warned, host)), R"({"status":"ok"})");
  EXPECT_EQ(heard, std::vector<std::string>{"de"});
  // A language alone leaves the HUD's state as it is: the warning is the only message.
  EXPECT_EQ(to_json(carry_out(command::Hud{std::nullopt, "fr"}, host)), R"({"status":"ok"})");
  EXPECT_EQ(updates.size(), 9U);
  EXPECT_EQ(heard, (std::vector<std::string>{"de", "fr"}));

  EXPECT_EQ(to_json(carry_out(command::ShowPane{DeveloperPane::hud_lab}, host)),
            R"({"status":"error","code":"pane-unavailable","message":"the Kivra window has no HudLab pane"})");
  EXPECT_EQ(to_json(carry_out(command::ShowPane{DeveloperPane::activity}, host)),
            R"({"status":"error","code":"pane-unavailable","message":"the Kivra window has no Activity pane"})");
  EXPECT_TRUE(panes.empty());
  carry_out(command::ShowPane{DeveloperPane::meetings}, host);
  EXPECT_EQ(panes, std::vector<DeveloperPane>{DeveloperPane::meetings});

  // A stand-in meeting reaches only a host that plays the recorder.
  const command::Meeting meeting{MeetingStage::recording, "T", 1000, std::nullopt};
  EXPECT_EQ(to_json(carry_out(meeting, host)),
            R"({"status":"error","code":"meeting-unavailable","message":"this Tavrin has no stand-in meeting recorder"})");
  std::vector<command::Meeting> played;
  host.meeting = [&](const command::Meeting& m) { played.push_back(m); };
  EXPECT_EQ(to_json(carry_out(meeting, host)), R"({"status":"ok"})");
  EXPECT_EQ(played, std::vector<command::Meeting>{meeting});

  // The listing is the shell's to answer; carried out here it is refused.
  EXPECT_EQ(to_json(carry_out(command::Elements{}, host)),
            R"({"status":"error","code":"elements-unavailable","message":"this Tavrin does not list its window's elements"})");
  // A window request reaches only a host with a main window.
  const command::WindowRequest request{2, 0, 1, ""};
  EXPECT_EQ(to_json(carry_out(request, host)),
            R"({"status":"error","code":"window-request-unavailable","message":"this Tavrin has no main window host"})");
  std::vector<command::WindowRequest> applied;
  host.window_request = [&](const command::WindowRequest& r) { applied.push_back(r); };
  EXPECT_EQ(to_json(carry_out(request, host)), R"({"status":"ok"})");
  EXPECT_EQ(applied, std::vector<command::WindowRequest>{request});
  // The listing carries what a test waits on around its input.
  response::Elements listing{{{"main/title", "title", "group", "", 24, 24, 932, 44}}, 6, true, false};
  EXPECT_EQ(to_json(listing),
            R"({"status":"elements","elements":[{"key_path":"main/title","key":"title","role":"group","text":"","rect":[24.0,24.0,932.0,44.0]}],)"
            R"("pointer_inputs":6,"input_pending":true,"moving":false})");
}

}  // namespace
}  // namespace tavrin::control::developer

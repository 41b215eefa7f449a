#include "control/status.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "app_settings/apply.hpp"
#include "support/ui_language.hpp"

namespace tavrin::control {
namespace {

StatusSources started(RuntimeState state = {}) {
  StatusSources sources;
  sources.runtime = [state] { return std::optional<RuntimeState>(state); };
  sources.ask_listener = [] { return std::expected<ListenerStatus, ControlFailure>(ListenerStatus{}); };
  sources.setup_state = [] { return 0x00000001U; };
  sources.window_open = [] { return false; };
  sources.offering = {.macos = false, .development = true, .replay = false};
  return sources;
}

class StatusReply : public ::testing::Test {
 protected:
  support::UiLanguageGuard language_;  // first: put back after the settings are
  ~StatusReply() override { app_settings::apply(app_settings::AppSettings{}, {}); }
};

TEST_F(StatusReply, NotReadyWhileStarting) {
  StatusSources sources = started();
  sources.runtime = [] { return std::optional<RuntimeState>(); };
  auto reply = build_status(sources, {});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code, "not-ready");
  EXPECT_EQ(reply.error().message, "Tavrin is still starting; try again");
}

TEST_F(StatusReply, MembersInOrderWithTheTwelveCapabilities) {
  app_settings::AppSettings settings;
  settings.labs.playground = true;
  settings.labs.copy_only = true;
  settings.labs.annotate_replay = true;
  app_settings::apply(settings, {});

  RuntimeState state;
  state.listener_running = true;
  state.listener_status = "Listening";
  state.speech_detector_error = "model missing";
  state.update = UpdateState::current;
  StatusSources sources = started(state);
  sources.window_open = [] { return true; };
  sources.window_pane = [](std::chrono::milliseconds) { return std::optional<std::string>("settings"); };
  auto reply = build_status(sources, MeetingReport{});
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_TRUE(reply->memory_footprint_bytes.has_value());
  EXPECT_EQ(reply->speech_detector, "unavailable (model missing)");
  EXPECT_EQ(reply->labs, std::vector<std::string>{"copy-only"}) << "never the playground; no replay here";
  EXPECT_EQ(reply->capabilities.size(), 12U);
  EXPECT_EQ(reply->capabilities.begin()->first, "browser_call_sites");
  EXPECT_EQ(reply->capabilities.rbegin()->first, "terminal_paste");
  EXPECT_EQ(reply->window.pane, "settings");
  EXPECT_EQ(reply->update, "current");
  EXPECT_EQ(reply->model.language, "et");
  EXPECT_EQ(reply->features.history_retention, "forever");

  const auto text = to_json(ControlResponse{CONTROL_VERSION, *reply}).value();
  const char* order[] = {"\"app_version\"", "\"pid\"",         "\"memory_footprint_bytes\"", "\"listener\"",
                         "\"capture\"",     "\"meeting\"",     "\"model\"",                  "\"speech_detector\"",
                         "\"features\"",    "\"permissions\"", "\"window\"",                 "\"update\"",
                         "\"labs\"",        "\"capabilities\""};
  std::size_t at = 0;
  for (const char* member : order) {
    const auto found = text.find(member, at);
    ASSERT_NE(found, std::string::npos) << member << " in " << text;
    at = found;
  }
}

// The desktop's facilities follow the twelve capabilities, in a member of their own: each by name
// with its state and reason, read back as written; a reply without it reads as none and writes
// nothing.
TEST_F(StatusReply, TheDesktopsCapabilitiesFollowWithTheirStatesAndReasons) {
  platform::desktop_session::Probe probe;
  probe.session.kind = platform::desktop_session::Kind::wayland;
  probe.session.family = platform::desktop_session::Family::wlroots;
  probe.session.x_display = true;
  probe.wayland_globals = {{"zwlr_layer_shell_v1", 4}};
  StatusSources sources = started();
  sources.desktop = [&] { return std::optional(desktop_report(probe)); };
  auto reply = build_status(sources, {});
  ASSERT_TRUE(reply) << reply.error().message;
  ASSERT_TRUE(reply->desktop);
  EXPECT_EQ(reply->desktop->session, "wayland");
  EXPECT_EQ(reply->desktop->family, "wlroots");
  const std::map<std::string, std::string> states = {{"capture", "unavailable"}, {"clipboard", "works"},
                                                     {"overlays", "works"},      {"paste", "unavailable"},
                                                     {"shortcuts", "unavailable"}};
  ASSERT_EQ(reply->desktop->capabilities.size(), states.size());
  for (const auto& [name, state] : states) {
    ASSERT_TRUE(reply->desktop->capabilities.contains(name)) << name;
    EXPECT_EQ(reply->desktop->capabilities.at(name).state, state) << name;
    EXPECT_FALSE(reply->desktop->capabilities.at(name).reason.empty()) << name;
  }
  EXPECT_EQ(reply->capabilities.size(), 12U) << "the platform's capabilities stay as they are";

  const auto text = to_json(ControlResponse{CONTROL_VERSION, *reply}).value();
  EXPECT_LT(text.find("\"capabilities\":{\"browser_call_sites\""), text.find("\"desktop\":{\"session\":\"wayland\""));
  EXPECT_NE(text.find("\"paste\":{\"state\":\"unavailable\",\"reason\":\"Tavrin types only into XWayland windows"),
            std::string::npos)
      << text;
  const auto back = read_response(text);
  ASSERT_TRUE(back) << text;
  EXPECT_EQ(*back, (ControlResponse{CONTROL_VERSION, *reply}));

  reply->desktop.reset();
  const auto without = to_json(ControlResponse{CONTROL_VERSION, *reply}).value();
  EXPECT_EQ(without.find("\"desktop\""), std::string::npos) << without;
  EXPECT_EQ(read_response(without).value(), (ControlResponse{CONTROL_VERSION, *reply}));
}

TEST_F(StatusReply, ListenerAnswers) {
  RuntimeState stopped;
  stopped.listener_stop_reason = "no audio device";
  stopped.listener_status = "Stopped";
  auto reply = build_status(started(stopped), {});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->capture.state, CaptureState::unknown);
  EXPECT_EQ(reply->listener.status, "Stopped");

  StatusSources sources = started();
  sources.ask_listener = [] {
    return std::expected<ListenerStatus, ControlFailure>(ListenerStatus{2, RecordingKind::service, true});
  };
  reply = build_status(sources, {});
  EXPECT_EQ(reply->listener.status, "No microphone");
  EXPECT_EQ(reply->capture.state, CaptureState::recording);
  EXPECT_EQ(reply->capture.recording, RecordingKind::service);
  EXPECT_EQ(reply->capture.pending_jobs, 2U);
}

TEST(StatusPermissions, FromTheSetupWord) {
  // Microphone denied, accessibility granted, model ready.
  const auto denied = permissions_of(0x00000201U);
  EXPECT_FALSE(denied.ready);
  EXPECT_EQ(denied.microphone, "needs-settings");
  EXPECT_EQ(denied.accessibility, "ready");
  EXPECT_TRUE(denied.transcription_model);
  EXPECT_TRUE(permissions_of(0x00000001U).ready);
  EXPECT_FALSE(permissions_of(0x00000000U).ready);
  EXPECT_EQ(permissions_of(0x00010101U).accessibility, "needs-request");
}

}  // namespace
}  // namespace tavrin::control

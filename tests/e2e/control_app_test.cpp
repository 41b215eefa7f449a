// The command line driving a running app: `tavrin app --hidden` under an X server of the test's
// own, without a window host; the test build's seams on its start-up stand a listener that never
// answers, a relay that takes nothing and a scripted meeting watcher. What a real start cannot
// script (a listener that answers as told, a stuck event log whose writer the test app's own
// messages follow) runs in the test app, which builds the same shell around scripted parts.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "support/cloud_standin.hpp"
#include "support/nlohmann_json.hpp"
#include "support/process.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "support/xvfb.hpp"
#include "tavrin_launch.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class ControlApp : public ::testing::Test {
 protected:
  // Starts the test app and waits until it has published itself.
  void start_app(std::vector<std::string> args) {
    support::Launch launch = tavrin_launch(data_.path(), std::move(args));
    launch.program = support::built(TAVRIN_CONTROL_APP);
    app_.emplace(launch);
    ASSERT_TRUE(support::eventually([&] { return app_->out_so_far().find("ready\n") != std::string::npos; }))
        << app_->err_so_far();
    published();
  }
  // Starts `tavrin app --hidden` with onboarding complete and waits for its discovery file;
  // `settings`: the "settings.json" it starts with.
  void start_real_app(const std::string& settings = R"({"language_detection": false})") {
    display_.emplace();
    ASSERT_TRUE(display_->ok()) << display_->why();
    // No model download from a public host: these tests reach nothing beyond loopback.
    support::write_file(data_.path() / "settings.json", settings);
    fs::create_directories(data_.path() / "run");
    fs::permissions(data_.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
    support::write_file(data_.path() / "onboarding-complete", "");
    real_ = true;
    app_.emplace(launch({"app", "--hidden"}));
    ASSERT_TRUE(support::eventually([&] { return app_ready(data_.path()); }, 60s)) << app_->err_so_far();
    published();
  }
  void published() {
    // The tests' time bounds are the app's own; how long it took to start does not count.
    app_->time_from_now();
    const auto document = nlohmann::json::parse(support::read_file(discovery()));
    port_ = document["port"].get<std::uint16_t>();
    token_ = document["token"].get<std::string>();
  }
  // The scripted watcher's first event is its meeting recording; a request that reaches the app
  // before the app has taken that event in is answered from the idle phase.
  void await_meeting_recording() {
    ASSERT_TRUE(support::eventually([&] {
      const auto status = tavrin({"status", "--json"});
      return status.status == 0 && nlohmann::json::parse(status.out)["meeting"]["state"] == "recording";
    })) << app_->err_so_far();
    app_->time_from_now();
  }
  support::Launch launch(std::vector<std::string> args) const {
    auto launch = tavrin_launch(data_.path(), std::move(args));
    if (real_) {
      launch.env["XDG_RUNTIME_DIR"] = (data_.path() / "run").string();
      launch.env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
      for (const auto& [name, value] : extra_env_) launch.env[name] = value;
    }
    return launch;
  }
  // The account the cloud stand-in knows, and a second of silence as the microphone.
  void sign_in() {
    write_signed_in_account(data_.path());
    support::Launch sox;
    sox.program = "/usr/bin/sox";
    sox.args = {"-n", "-r", "48000", "-c", "1", "-b", "16", (data_.path() / "silence.wav").string(), "trim", "0", "1"};
    ASSERT_EQ(support::run(sox).status, 0);
  }
  // What the app said: the test app's standard error, the real app's log.
  bool app_said(const std::string& text) {
    if (!real_) return app_->err_so_far().find(text) != std::string::npos;
    return support::read_file(data_.path() / "logs" / "process.log").find(text) != std::string::npos;
  }
  support::Outcome tavrin(std::vector<std::string> args) const { return support::run(launch(std::move(args))); }
  std::string post_control(const std::string& body, const std::string& length = "") const {
    const std::string request = "POST /control HTTP/1.1\r\nAuthorization: Bearer " + token_ +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                (length.empty() ? std::to_string(body.size()) : length) + "\r\n\r\n" + body;
    return support::raw_exchange(port_, request);
  }
  fs::path discovery() const { return data_.path() / "local-api.json"; }

  std::optional<x11test::Xvfb> display_;
  bool real_ = false;
  // More environment for the real app and the command line beside it.
  std::map<std::string, std::string> extra_env_;
  support::TempDir data_;
  std::optional<support::Child> app_;
  std::uint16_t port_ = 0;
  std::string token_;
};

using support::body_of;
using support::status_line;

TEST_F(ControlApp, AnswersStatusAndSettingsAndRefusesBadRequests) {
  start_real_app();
  const auto status = tavrin({"status", "--json"});
  ASSERT_EQ(status.status, 0) << status.err;
  const auto report = nlohmann::ordered_json::parse(status.out);
  EXPECT_EQ(report["version"], 5);
  EXPECT_EQ(report["status"], "status");
  std::vector<std::string> keys;
  for (const auto& [key, value] : report["capabilities"].items()) keys.push_back(key);
  EXPECT_EQ(keys.size(), 12u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));

  const auto other = post_control(R"({"version":4,"command":"status"})");
  EXPECT_EQ(status_line(other), "HTTP/1.1 200 OK");
  EXPECT_NE(body_of(other).find("this tavrin speaks control version 4, but the running Tavrin speaks 5"),
            std::string::npos)
      << other;
  EXPECT_EQ(body_of(post_control(R"({"command":"status"})")), R"({"code":"invalid-control-command"})");
  // Only the head is sent: the refusal must not wait for a body.
  const auto big = post_control("", "65537");
  EXPECT_EQ(status_line(big), "HTTP/1.1 413 Content Too Large");

  // Settings change in the running app: saved, the app told, and a repeat changes nothing.
  const auto set = tavrin({"settings", "set", "sound_effects", "off"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "Set sound_effects\n");
  EXPECT_NE(support::read_file(data_.path() / "settings.json").find(R"("sound_effects": false)"), std::string::npos);
  EXPECT_TRUE(support::eventually([&] { return app_said("settings reloaded"); }));
  const auto again = tavrin({"settings", "set", "sound_effects", "off"});
  EXPECT_EQ(again.out, "sound_effects is already off\n");
  const auto refused = tavrin({"settings", "set", "sound_effects", "enabled"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "tavrin: invalid value for `sound_effects`: expected on or off\n");
  const auto got = tavrin({"settings", "get", "sound_effects", "--json"});
  EXPECT_NE(got.out.find(R"("value": false)"), std::string::npos) << got.out;
  // Several keys in one step, all or nothing.
  const auto applied = post_control(R"({"version":5,"command":"settings-apply","values":{"sound_effect_volume":0.5,)"
                                    R"("sound_effects":true}})");
  EXPECT_EQ(body_of(applied), R"({"version":5,"status":"done","message":"Applied 2 settings","changed":true})");
  const auto unknown = post_control(R"({"version":5,"command":"settings-apply","values":{"sound_effects":false,)"
                                    R"("sound-effect":1}})");
  EXPECT_NE(body_of(unknown).find(R"("code":"unknown-setting")"), std::string::npos) << unknown;
  EXPECT_NE(support::read_file(data_.path() / "settings.json").find(R"("sound_effects": true)"), std::string::npos);

  // A copy that is not installed cannot restart itself, and keeps running.
  const auto restart = tavrin({"restart"});
  EXPECT_EQ(restart.status, 1);
  EXPECT_EQ(restart.err, "tavrin: only an installed Tavrin can restart itself; quit it and open it again\n");
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(app_->running());
  EXPECT_TRUE(fs::exists(discovery()));
}

TEST_F(ControlApp, QuitWaitsForADictationUnlessForced) {
  start_app({"--listener", "recording"});
  const auto refused = tavrin({"quit"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "tavrin: a dictation is recording or transcribing; wait for it or pass --force\n");
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(app_->running());
  EXPECT_TRUE(fs::exists(discovery()));

  const auto forced = tavrin({"quit", "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(forced.out, "Quitting Tavrin\n");
  const auto ended = app_->wait(5s);
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_FALSE(fs::exists(discovery()));
  // The worker ends only after the discovery file went, which a join before the removal would
  // never let it see.
  EXPECT_NE(ended.err.find("recognition worker ended; local-api.json gone"), std::string::npos) << ended.err;
  EXPECT_NE(ended.err.find("listener asked to stop"), std::string::npos) << ended.err;
  EXPECT_EQ(ended.err.find("could not flush"), std::string::npos) << ended.err;
  const auto log = support::read_file(data_.path() / "logs" / "live.ndjson");
  EXPECT_NE(log.find(R"({"kind":"api_server_stopped")"), std::string::npos) << log;
}

TEST_F(ControlApp, AStuckEventLogTimesOutAndTheQuitCompletes) {
  start_app({"--stuck-event-log"});
  const auto quit = tavrin({"quit"});
  EXPECT_EQ(quit.out, "Quitting Tavrin\n") << quit.err;
  const auto ended = app_->wait(5s);
  EXPECT_EQ(ended.status, 0);
  EXPECT_LT(ended.elapsed, 5s);
  EXPECT_NE(ended.err.find(R"(could not flush the event log before quitting error="event log flush timed out")"),
            std::string::npos)
      << ended.err;
  EXPECT_NE(ended.err.find("workers stopped"), std::string::npos);
}

// A stored chord of both shifts and a key (the shortcut recorder keeps such chords; the command
// line takes sides only without a key) reads back with the side of each modifier.
TEST_F(ControlApp, TheDictationShortcutReadsBackWithItsModifierSides) {
  start_real_app(R"({"language_detection": false, "dictation_hotkey": {"keys": [{"modifier": "shift", "side": "left"},)"
                 R"( {"modifier": "shift", "side": "right"}, {"code": 9, "label": "V"}]}})");
  if (HasFatalFailure()) return;
  const auto got = tavrin({"settings", "get", "dictation_hotkey"});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "left-shift+right-shift+v\n");
  const auto quit = tavrin({"quit"});
  EXPECT_EQ(quit.status, 0) << quit.err;
  EXPECT_EQ(app_->wait(30s).status, 0);
}

TEST_F(ControlApp, AnExecutorThatNeverAnswersTimesTheClientOut) {
#ifdef TAVRIN_DEVELOPER_CHANNEL
  // The real app with the test build's relay that takes no control request.
  extra_env_["TAVRIN_TEST_EXECUTOR"] = "off";
  start_real_app();
#else
  start_app({"--executor", "off"});
#endif
  // Status is answered beside the executor, so a command that only the executor answers.
  const auto got = tavrin({"settings", "get", "sound_effects"});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "tavrin: Tavrin didn't answer in time; check `tavrin status`\n");
  EXPECT_GE(got.elapsed, 9500ms);
  EXPECT_LT(got.elapsed, 12s);
  app_->signal(SIGTERM);
  EXPECT_EQ(app_->wait(5s).status, 0);
}

// The forwarded commands, answered by the app's forwarding operations over the test app's
// scripted listener, window and meeting watcher.
TEST_F(ControlApp, APrintingStopWithoutSpeechExitsFour) {
  start_app({"--listener", "no-speech"});
  const auto printed = tavrin({"dictation", "stop", "--print"});
  EXPECT_EQ(printed.status, 4);
  EXPECT_EQ(printed.err, "tavrin: no speech was recorded; nothing to print\n");
  const auto plain = tavrin({"dictation", "start"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, "Stopped dictation\n");
  // Another program may send what the command line refuses itself.
  const auto toggle = post_control(R"({"version":5,"command":"dictation","action":"toggle","print":true})");
  EXPECT_EQ(body_of(toggle), R"({"version":5,"status":"error","code":"invalid-value",)"
                             R"("message":"--print works only with `tavrin dictation stop`"})");
}

TEST_F(ControlApp, AListenerThatNeverAnswersIsUnavailableAfterThreeSeconds) {
#ifdef TAVRIN_DEVELOPER_CHANNEL
  // The real app with the test build's listener that never answers, setup ready: signed in
  // through the stand-in, the fixture as the microphone.
  support::CloudStandIn standin;
  sign_in();
  extra_env_["TAVRIN_URL"] = standin.url();
  extra_env_["TAVRIN_AUDIO_FIXTURE"] = (data_.path() / "silence.wav").string();
  extra_env_["TAVRIN_TEST_LISTENER"] = "mute";
  start_real_app();
  // The runtime opens the setup gate within its turn; until then the listener is not asked.
  ASSERT_TRUE(support::eventually([&] {
    const auto status = tavrin({"status", "--json"});
    return status.status == 0 && nlohmann::json::parse(status.out)["listener"]["running"] == true;
  }));
#else
  start_app({"--listener", "mute"});
#endif
  const auto silent = tavrin({"dictation", "toggle"});
  EXPECT_EQ(silent.status, 1) << silent.out;
  EXPECT_EQ(silent.err, "tavrin: the listener didn't answer in time; check `tavrin status`\n");
  EXPECT_GE(silent.elapsed, 3s);
}

// Signed in, the model is there to use: the status says so in both forms, from its first answer.
TEST_F(ControlApp, TheStatusOfASignedInAppSaysTheModelIsInstalled) {
  support::CloudStandIn standin;
  sign_in();
  extra_env_["TAVRIN_URL"] = standin.url();
  extra_env_["TAVRIN_AUDIO_FIXTURE"] = (data_.path() / "silence.wav").string();
  start_real_app();
  const auto json = tavrin({"status", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out)["model"]["installed"], true) << json.out;
  const auto text = tavrin({"status"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.find("not signed in"), std::string::npos) << text.out;
  EXPECT_EQ(tavrin({"quit"}).status, 0);
  EXPECT_EQ(app_->wait(30s).status, 0);
}

TEST_F(ControlApp, QuitDuringAMeetingNeedsForce) {
#ifdef TAVRIN_DEVELOPER_CHANNEL
  // The real app with the test build's scripted meeting watcher.
  extra_env_["TAVRIN_TEST_WATCHER"] = "recording";
  start_real_app();
  await_meeting_recording();
#else
  start_app({"--meeting", "recording"});
#endif
  const auto refused = tavrin({"quit", "--json"});
  EXPECT_EQ(refused.status, 1);
  const auto reply = nlohmann::json::parse(refused.out);
  EXPECT_EQ(reply["code"], "meeting-active");
  EXPECT_EQ(reply["message"], "a meeting is recording; stop it first (`tavrin meetings stop`) or pass --force");
  const auto forced = tavrin({"quit", "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(app_->wait(10s).status, 0);
}

// The app answers a stop with no meeting recording, and a record while one records, from the
// phase without asking the watcher: the replies at the deadline come from the test app, which
// hands both requests to the watcher whatever the phase.
TEST_F(ControlApp, MeetingRequestsAnswerFromTheWatcherOrAtTheirDeadline) {
  start_app({"--meeting-deadline-ms", "500"});
  const auto stop = tavrin({"meetings", "stop"});
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_EQ(stop.out, "Asked the meeting to stop; `tavrin status` shows when it's transcribing\n");
  const auto record = tavrin({"meetings", "record", "--json"});
  EXPECT_EQ(nlohmann::json::parse(record.out)["message"],
            "Tavrin is starting the recording; `tavrin status` shows when it's recording");
}

TEST_F(ControlApp, AFailedMeetingIsReportedWithItsTitle) {
#ifdef TAVRIN_DEVELOPER_CHANNEL
  // The real app with the test build's scripted meeting watcher.
  extra_env_["TAVRIN_TEST_WATCHER"] = "failed";
  start_real_app();
  await_meeting_recording();
#else
  start_app({"--watcher", "failed"});
#endif
  const auto stop = tavrin({"meetings", "stop"});
  EXPECT_EQ(stop.status, 1);
  EXPECT_EQ(stop.err, "tavrin: T: E\n");
}

TEST_F(ControlApp, OnboardingResetOpensTheFirstRunPage) {
  start_real_app();
  ASSERT_TRUE(x11test::eventually(
      [] { return x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}) == 0; }, 30s));
  const auto reset = tavrin({"onboarding", "reset"});
  EXPECT_EQ(reset.status, 0) << reset.err;
  EXPECT_EQ(reset.out, "Opened onboarding\n");
  // The window answers in its next turn, long before the eight seconds it may take.
  EXPECT_LT(reset.elapsed, 8s);
  // The onboarding files start over: the pending marker in place of the completion marker.
  EXPECT_TRUE(std::filesystem::exists(data_.path() / "onboarding-pending"));
  EXPECT_FALSE(std::filesystem::exists(data_.path() / "onboarding-complete"));
}

TEST_F(ControlApp, SettingsApplyGoesToTheRunningApp) {
  start_real_app();
  auto apply = launch({"settings", "apply", "-"});
  apply.stdin_text = R"({"sound_effects": false})";
  const auto applied = support::run(apply);
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(applied.out, "Applied 1 settings\n");
  // Saved by the app, which says so, not by the client.
  EXPECT_TRUE(support::eventually([&] { return app_said("settings reloaded"); }));
  EXPECT_NE(support::read_file(data_.path() / "settings.json").find(R"("sound_effects": false)"), std::string::npos);
}

}  // namespace

// Every command is carried out by the running app; none is refused as missing from it.
TEST_F(ControlApp, CarriesOutTheCommandTable) {
  start_real_app();
  auto control = [&](const std::string& command) {
    return body_of(post_control(R"({"version":5,"command":)" + command + "}"));
  };
  // Without a session bus there is no tray, so once its loop runs the app opens its window to
  // stay reachable; until then a hide finds nothing open. A focus-in the server sends late, after
  // the hide, must not show the window again.
  ASSERT_TRUE(support::eventually([&] { return app_said("could not install Tavrin status item; opening the window"); }));
  const std::string closed = R"({"version":5,"status":"done","message":"Closed the window","changed":true})";
  ASSERT_TRUE(support::eventually([&] { return control(R"("window-hide")") == closed; }));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(control(R"("window-hide")"),
            R"({"version":5,"status":"done","message":"The window isn't open","changed":false})");
  EXPECT_EQ(control(R"("replacements-add","heard":"  teh ","pasted":"the")"),
            R"({"version":5,"status":"done","message":"Added “teh” → “the”","changed":true})");
  EXPECT_EQ(control(R"("replacements-add","heard":"teh","pasted":"the")"),
            R"({"version":5,"status":"done","message":"“teh” already pastes “the”","changed":false})");
  EXPECT_NE(support::read_file(data_.path() / "settings.json").find(R"("teh")"), std::string::npos);
  // The running pipeline is told, so its next dictation replaces the phrase.
  EXPECT_TRUE(support::eventually([&] { return app_said("settings reloaded"); }));
  EXPECT_EQ(control(R"("launch-at-login","enabled":true)"),
            R"({"version":5,"status":"error","code":"unsupported",)"
            R"("message":"only an installed Tavrin can launch at login"})");
  EXPECT_EQ(control(R"("check-for-updates")"),
            R"({"version":5,"status":"error","code":"unavailable","message":"this Tavrin build doesn't update itself"})");
  EXPECT_EQ(control(R"("dictation","action":"start","print":true)"),
            R"({"version":5,"status":"error","code":"invalid-value",)"
            R"("message":"--print works only with `tavrin dictation stop`"})");
  EXPECT_TRUE(app_->running());
}

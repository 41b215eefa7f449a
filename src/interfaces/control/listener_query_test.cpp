#include "control/listener_query.hpp"

#include <gtest/gtest.h>

#include "base/thread.hpp"

namespace tavrin::control {
namespace {

using namespace std::chrono_literals;

std::optional<RuntimeState> running() {
  RuntimeState state;
  state.listener_running = true;
  return state;
}

std::string code_of(const ControlResponse& reply) {
  const auto* error = std::get_if<payload::Error>(&reply.payload);
  return error ? error->code : "";
}
std::string message_of(const ControlResponse& reply) {
  if (const auto* error = std::get_if<payload::Error>(&reply.payload)) return error->message;
  if (const auto* done = std::get_if<payload::Done>(&reply.payload)) return done->message;
  if (const auto* text = std::get_if<payload::Transcript>(&reply.payload)) return text->text;
  return "";
}

TEST(CheckListenerReady, NamesWhyTheListenerCannotBeAsked) {
  RuntimeState waiting;
  RuntimeState stopped;
  stopped.listener_stop_reason = "no audio device";
  RuntimeState recovered = *running();
  recovered.listener_stop_reason = "an earlier failure";
  struct Case {
    const char* name;
    std::optional<RuntimeState> desktop;
    std::string code;
    std::string message;
  } cases[] = {
      {"no runtime yet", std::nullopt, "not-ready",
       "Tavrin is waiting for setup (permissions or the dictation model); run `tavrin status`"},
      {"setup waiting", waiting, "not-ready",
       "Tavrin is waiting for setup (permissions or the dictation model); run `tavrin status`"},
      {"stopped", stopped, "listener-stopped", "the listener stopped (no audio device); restart Tavrin"},
      {"ready", running(), "", ""},
      {"ready again after a stop", recovered, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ready = check_listener_ready(c.desktop);
    EXPECT_EQ(ready ? std::string() : std::string(ready.error().code), c.code);
    EXPECT_EQ(ready ? std::string() : ready.error().message, c.message);
  }
}

// A listener that answers its requests from a script on a thread of its own.
class ScriptedListener {
 public:
  using Script = std::function<void(ListenerCommand&)>;
  explicit ScriptedListener(std::size_t capacity = 8) {
    auto [sender, receiver] = base::channel<ListenerCommand>(capacity);
    sender_.emplace(std::move(sender));
    receiver_.emplace(std::move(receiver));
  }
  void run(Script script) {
    thread_ = base::spawn("test-listener", [this, script = std::move(script)] {
      while (auto command = receiver_->recv()) script(*command);
    });
  }
  ~ScriptedListener() {
    sender_.reset();
    if (!thread_.joinable()) receiver_.reset();
  }
  base::Sender<ListenerCommand>& sender() { return *sender_; }

 private:
  std::optional<base::Sender<ListenerCommand>> sender_;
  std::optional<base::Receiver<ListenerCommand>> receiver_;
  std::jthread thread_;
};

ControlResponse done(std::string message) { return ControlResponse{CONTROL_VERSION, payload::Done{std::move(message), true}}; }

TEST(ListenerRequests, CarryTheirRequestAndReturnTheListenersAnswer) {
  ScriptedListener listener;
  listener.run([](ListenerCommand& command) {
    if (auto* dictation = std::get_if<ListenerDictation>(&command)) {
      (void)std::move(dictation->reply).send(done(dictation->transcript ? "print" : "plain"));
    } else if (auto* paste = std::get_if<ListenerPasteLast>(&command)) {
      (void)std::move(paste->reply).send(done("pasted"));
    } else if (auto* capture = std::get_if<ListenerCaptureAction>(&command)) {
      (void)std::move(capture->reply).send(done(capture->action == CaptureAction::replay ? "replay" : "other"));
    }
  });
  EXPECT_EQ(message_of(request_dictation(running(), listener.sender(), DictationAction::start)), "plain");
  auto [sender, receiver] = base::oneshot<PrintedTranscript>();
  EXPECT_EQ(message_of(request_dictation_print(running(), listener.sender(), DictationAction::stop, std::move(sender))),
            "print");
  EXPECT_EQ(message_of(request_paste_last(running(), listener.sender())), "pasted");
  EXPECT_EQ(message_of(request_capture_action(running(), listener.sender(), CaptureAction::replay)), "replay");
  // Not ready: the listener is not asked at all.
  EXPECT_EQ(code_of(request_paste_last(std::nullopt, listener.sender())), "not-ready");
}

TEST(ListenerRequests, AFullChannelIsBusyAndASilentListenerUnavailableAfterThreeSeconds) {
  // Nobody takes the requests: the one slot fills, and the next is refused at once.
  ScriptedListener full(1);
  base::ManualClock clock;
  ListenerWaits waits;
  waits.clock = &clock;
  ControlResponse first;
  auto worker = base::spawn("test-worker", [&] { first = request_paste_last(running(), full.sender(), waits); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  const auto refused = request_paste_last(running(), full.sender(), waits);
  EXPECT_EQ(code_of(refused), "busy");
  EXPECT_EQ(message_of(refused), "could not reach the listener: sending on a full channel");
  clock.advance(2999ms);
  EXPECT_EQ(clock.waiters(), 1U);
  clock.advance(1ms);
  worker.join();
  EXPECT_EQ(code_of(first), "unavailable");
  EXPECT_EQ(message_of(first), "the listener didn't answer in time; check `tavrin status`");
}

TEST(DictationPrint, TurnsThePrintedResultIntoTheReply) {
  struct Case {
    const char* name;
    std::optional<PrintedTranscript> result;  // none: the listener drops the channel
    std::string code;
    std::string message;
  } cases[] = {
      {"text", printed::Text{"hello there"}, "", "hello there"},
      {"no speech", printed::NoSpeech{}, "no-speech", "no speech was recorded; nothing to print"},
      {"not recording", printed::NotRecording{}, "not-recording", "dictation isn't recording; nothing to print"},
      {"failure", printed::Failure{"the service refused"}, "failed", "couldn't transcribe it: the service refused"},
      {"cancelled", std::nullopt, "failed", "the dictation was cancelled or failed; nothing to print"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedListener listener;
    listener.run([result = c.result](ListenerCommand& command) {
      auto& dictation = std::get<ListenerDictation>(command);
      auto transcript = std::move(*dictation.transcript);
      (void)std::move(dictation.reply).send(done("Stopped"));
      if (result) (void)std::move(transcript).send(*result);
    });
    const auto reply = run_dictation_print(running(), listener.sender(), DictationAction::stop);
    EXPECT_EQ(code_of(reply), c.code);
    EXPECT_EQ(message_of(reply), c.message);
  }
}

TEST(DictationPrint, RefusesOtherActionsAndPassesOtherAnswersOn) {
  ScriptedListener listener;
  listener.run([](ListenerCommand& command) {
    (void)std::move(std::get<ListenerDictation>(command).reply).send(error_reply("not-recording", "idle"));
  });
  const auto toggle = run_dictation_print(running(), listener.sender(), DictationAction::toggle);
  EXPECT_EQ(code_of(toggle), "invalid-value");
  EXPECT_EQ(message_of(toggle), "--print works only with `tavrin dictation stop`");
  EXPECT_EQ(message_of(run_dictation_print(running(), listener.sender(), DictationAction::stop)), "idle");
}

TEST(DictationPrint, NoTranscriptWithinTheLimitFails) {
  // The wait itself: 60 s on the clock, then the failure naming the limit.
  auto [sender, receiver] = base::oneshot<PrintedTranscript>();
  base::ManualClock clock;
  ControlResponse reply;
  auto worker = base::spawn("test-worker", [&] { reply = wait_for_printed_transcript(receiver, 60s, clock); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(59s);
  EXPECT_EQ(clock.waiters(), 1U);
  clock.advance(1s);
  worker.join();
  EXPECT_EQ(code_of(reply), "failed");
  EXPECT_EQ(message_of(reply), "no transcript within 60 s; nothing was printed or pasted");

  // The worker passes its limit on once the listener said done and keeps the transcript channel.
  ScriptedListener listener;
  std::vector<base::OneshotSender<PrintedTranscript>> kept;
  listener.run([&](ListenerCommand& command) {
    auto& dictation = std::get<ListenerDictation>(command);
    kept.push_back(std::move(*dictation.transcript));
    (void)std::move(dictation.reply).send(done("Stopped"));
  });
  ListenerWaits waits;
  waits.transcript = 1s;
  EXPECT_EQ(message_of(run_dictation_print(running(), listener.sender(), DictationAction::stop, waits)),
            "no transcript within 1 s; nothing was printed or pasted");
}

TEST(QuitGuard, RefusesWhileSomethingRecordsUnlessForced) {
  ListenerStatus idle;
  ListenerStatus recording;
  recording.recording = RecordingKind::dictation;
  ListenerStatus pending;
  pending.pending_jobs = 2;
  MeetingReport no_meeting;
  MeetingReport meeting;
  meeting.state = "recording";
  const std::expected<ListenerStatus, ControlFailure> unknown =
      std::unexpected(ControlFailure{"the listener didn't answer in time; check `tavrin status`", "unavailable"});
  struct Case {
    const char* name;
    MeetingReport meeting;
    std::expected<ListenerStatus, ControlFailure> listener;
    bool force;
    std::string code;
    std::string message;
  } cases[] = {
      {"idle", no_meeting, idle, false, "", ""},
      {"meeting", meeting, idle, false, "meeting-active",
       "a meeting is recording; stop it first (`tavrin meetings stop`) or pass --force"},
      {"meeting forced", meeting, recording, true, "", ""},
      {"dictation", no_meeting, recording, false, "busy",
       "a dictation is recording or transcribing; wait for it or pass --force"},
      {"pending", no_meeting, pending, false, "busy",
       "a dictation is recording or transcribing; wait for it or pass --force"},
      {"unknown", no_meeting, unknown, false, "busy",
       "couldn't confirm nothing is recording (the listener didn't answer in time; check `tavrin status`); try "
       "again or pass --force"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto guard = quit_guard(c.meeting, c.listener, c.force);
    EXPECT_EQ(guard ? std::string() : std::string(guard.error().code), c.code);
    EXPECT_EQ(guard ? std::string() : guard.error().message, c.message);
  }
}

}  // namespace
}  // namespace tavrin::control

#include "meeting/notes/title_worker.hpp"

#include <gtest/gtest.h>

#include <future>

#include "base/log.hpp"
#include "desktop/acp/acp.hpp"
#include "support/process.hpp"

namespace tavrin::meeting::notes {
namespace {

using namespace std::chrono_literals;

TEST(TitleWorker, TitlesReachTheSlotUntilTheHandleIsDropped) {
  std::promise<void> ended;
  auto ended_future = ended.get_future();
  std::atomic<bool> saw_cancel{false};
  std::optional<TitleWorker> worker;
  worker.emplace(spawn_title_worker("m-1", [&](const std::string& id, const std::shared_ptr<std::atomic<bool>>& cancel,
                                                const std::shared_ptr<TitleSlot>& slot) {
    EXPECT_EQ(id, "m-1");
    slot->put("Weekly planning");
    while (!cancel->load()) std::this_thread::sleep_for(5ms);  // waiting between attempts
    saw_cancel = true;
    ended.set_value();
  }));
  const auto slot = worker->slot();
  ASSERT_TRUE(support::eventually([&] {
    std::lock_guard lock(slot->mutex);
    return slot->title.has_value();
  }));
  EXPECT_EQ(slot->take(), "Weekly planning");
  EXPECT_FALSE(slot->take().has_value());
  worker.reset();  // the recording ended
  ASSERT_EQ(ended_future.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(saw_cancel.load());
  EXPECT_FALSE(slot->take().has_value());
}

TEST(TitleWorker, RefusedThreadIsLoggedAndTheHandleStillWorks) {
  base::log::Capture capture;
  bool ran = false;
  auto worker = spawn_title_worker(
      "m-2", [&](const std::string&, const auto&, const auto&) { ran = true; },
      [](std::function<void()>) -> base::Result<std::jthread> {
        return std::unexpected(base::Report("could not start a thread").caused_by("Resource temporarily unavailable"));
      });
  const auto lines = capture.find("could not start provisional meeting titles");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "tavrin::meeting::notes");
  EXPECT_EQ(lines[0].field("error"), "could not start a thread: Resource temporarily unavailable");
  EXPECT_FALSE(ran);
  EXPECT_FALSE(worker.slot()->take().has_value());
}

TEST(AgentReply, CollectsOnlyTheBoundSessionsTextChunks) {
  using base::json::Value;
  const auto chunk = [](Value session, Value content) {
    Value params = {{"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", std::move(content)}}}};
    params["sessionId"] = std::move(session);
    return params;
  };
  struct Case {
    const char* name;
    std::string method;
    Value params;
    std::string reply;
  };
  const Case cases[] = {
      {"a chunk", "session/update", chunk("s1", {{"type", "text"}, {"text", "Hello"}}), "Hello"},
      {"another session", "session/update", chunk("s2", {{"text", "x"}}), ""},
      {"a numeric session id", "session/update", chunk(1, {{"text", "x"}}), ""},
      {"a session id differing in case", "session/update", chunk("S1", {{"text", "x"}}), ""},
      {"no text in the content", "session/update", chunk("s1", {{"type", "image"}}), ""},
      {"text that is not a text", "session/update", chunk("s1", {{"text", 5}}), ""},
      {"another kind of update", "session/update",
       Value{{"sessionId", "s1"}, {"update", {{"sessionUpdate", "tool_call"}, {"content", {{"text", "x"}}}}}}, ""},
      {"another method", "session/request_permission", chunk("s1", {{"text", "x"}}), ""},
      {"no params", "session/update", Value(nullptr), ""},
      {"no update", "session/update", Value{{"sessionId", "s1"}}, ""},
  };
  for (const auto& c : cases) {
    std::string reply;
    desktop::acp::collect_message_chunk("s1", reply, c.method, c.params);
    EXPECT_EQ(reply, c.reply) << c.name;
  }
  std::string reply = "I";
  desktop::acp::collect_message_chunk("s1", reply, "session/update", chunk("s1", {{"text", " think"}}));
  desktop::acp::collect_message_chunk("s1", reply, "session/update", chunk("s1", {{"text", " so"}}));
  EXPECT_EQ(reply, "I think so");
}

}  // namespace
}  // namespace tavrin::meeting::notes

namespace tavrin::meeting::notes {
namespace {

using namespace std::chrono_literals;

// A transcript of `words` words spread over `speech_ms`, ending at `end_ms`.
std::vector<TranscriptEntry> transcript_of(std::size_t words, std::uint64_t speech_ms, std::uint64_t end_ms) {
  std::string text;
  for (std::size_t i = 0; i < words; ++i) text += (i ? " w" : "w") + std::to_string(i);
  return {{MeetingSource::system, end_ms - speech_ms, end_ms, text, std::nullopt, std::nullopt}};
}

// The worker over a scripted transcript and writer, with the poll scaled down to milliseconds.
struct TitleRig {
  std::mutex mutex;
  std::vector<TranscriptEntry> lines;
  std::vector<generator::Result<std::string>> answers;  // in order; the last one repeats
  std::atomic<int> calls{0};
  std::atomic<bool> cancel{false};
  TitleSlot slot;
  TitleEnv env;
  app_settings::MeetingSummaries summaries = app_settings::MeetingSummaries::mac;
  std::function<void()> during_call;

  TitleRig() {
    env.lines = [this](std::string_view) -> base::Result<std::vector<TranscriptEntry>> {
      std::lock_guard lock(mutex);
      return lines;
    };
    env.summaries = [this] { return summaries; };
    env.writers.availability = [this] {
      return writer_availability(summaries, std::nullopt, 0);
    };
    env.writers.model_notes = [this](const std::string& instructions, const std::string& prompt, bool title_only,
                                     std::uint64_t) {
      EXPECT_EQ(instructions, kTitleInstructions);
      EXPECT_TRUE(prompt.starts_with("Meeting transcript so far:\n\n"));
      EXPECT_TRUE(title_only);
      const int n = calls++;
      if (during_call) during_call();
      std::lock_guard lock(mutex);
      const auto& answer = answers.at(std::min<std::size_t>(n, answers.size() - 1));
      generator::BridgeAnswer out;
      if (answer) {
        out.json = R"({"title":")" + *answer + R"(","summary":""})";
      } else {
        out.error = answer.error().message;
      }
      return out;
    };
    env.context = [] { return std::uint64_t{4096}; };
    env.quiet = QuietWatch{[] { return false; }, &base::steady_clock()};
    env.timing = TitleTiming{5ms, 1ms, 1000ms};
  }
  void set(std::vector<TranscriptEntry> next) {
    std::lock_guard lock(mutex);
    lines = std::move(next);
  }
  // Runs the worker on a thread until it ends or the test stops it.
  std::jthread run() {
    return std::jthread([this] { provisional_titles("m1", cancel, slot, env); });
  }
};

TEST(ProvisionalTitles, FirstTitleNeedsSixtyWordsAndSpeechOrSixHundredWords) {
  struct Case {
    std::size_t words;
    std::uint64_t speech_ms;
    bool titled;
  };
  for (const Case c : {Case{59, 200'000, false}, Case{60, 90'000, true}, Case{60, 89'000, false}, Case{600, 1000, true}}) {
    SCOPED_TRACE(c.words);
    TitleRig rig;
    rig.answers = {std::string("**Budget review**")};
    rig.set(transcript_of(c.words, c.speech_ms, 200'000));
    base::log::Capture log;
    auto worker = rig.run();
    if (c.titled) {
      ASSERT_TRUE(support::eventually([&] { return log.find("generated provisional meeting title").size() == 1; }));
      EXPECT_EQ(rig.slot.take(), "Budget review");
    } else {
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(rig.calls.load(), 0);
    }
    rig.cancel = true;
  }
}

TEST(ProvisionalTitles, SecondTitleWaitsForTenMinutesAndFailuresForAnotherMinute) {
  TitleRig rig;
  rig.answers = {std::string("First"), std::unexpected(generator::GenerationError::of("busy")), std::string("Second")};
  rig.set(transcript_of(600, 100'000, 240'000));
  auto worker = rig.run();
  ASSERT_TRUE(support::eventually([&] { return rig.calls.load() == 1; }));
  rig.set(transcript_of(600, 100'000, 599'000));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rig.calls.load(), 1);  // not before ten minutes
  rig.set(transcript_of(600, 100'000, 600'000));
  ASSERT_TRUE(support::eventually([&] { return rig.calls.load() == 2; }));  // fails at 10:00
  rig.set(transcript_of(600, 100'000, 659'000));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rig.calls.load(), 2);  // waits until 11:00
  rig.set(transcript_of(600, 100'000, 660'000));
  worker.join();  // two titles in three attempts end the worker
  EXPECT_EQ(rig.calls.load(), 3);
  EXPECT_EQ(rig.slot.take(), "Second");
}

TEST(ProvisionalTitles, ThreeFailuresEndTheWorkerAndNoWriterForTheCloudOrOff) {
  TitleRig rig;
  rig.answers = {std::unexpected(generator::GenerationError::of("busy"))};
  auto worker = rig.run();
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Each failure waits for another minute of transcript.
    rig.set(transcript_of(600, 100'000, 200'000 + attempt * 60'000));
    ASSERT_TRUE(support::eventually([&] { return rig.calls.load() == attempt + 1; }));
  }
  worker.join();
  EXPECT_EQ(rig.calls.load(), 3);
  EXPECT_FALSE(rig.slot.take().has_value());

  for (const auto summaries : {app_settings::MeetingSummaries::tavrin, app_settings::MeetingSummaries::off}) {
    TitleRig quiet;
    quiet.summaries = summaries;
    quiet.answers = {std::string("Never")};
    quiet.set(transcript_of(600, 100'000, 200'000));
    auto worker = quiet.run();
    std::this_thread::sleep_for(100ms);
    quiet.cancel = true;
    worker.join();
    EXPECT_EQ(quiet.calls.load(), 0);
  }
}

TEST(ProvisionalTitles, StopDuringACallLeavesTheSlotAlone) {
  TitleRig rig;
  rig.answers = {std::string("Late")};
  rig.during_call = [&] { rig.cancel = true; };
  rig.set(transcript_of(600, 100'000, 200'000));
  rig.run().join();
  EXPECT_EQ(rig.calls.load(), 1);
  EXPECT_FALSE(rig.slot.take().has_value());
  EXPECT_EQ(title_budget(2000), 3000u);
  EXPECT_EQ(title_budget(4096), 5000u);
  EXPECT_EQ(title_budget(0), 5000u);
}

}  // namespace
}  // namespace tavrin::meeting::notes

#include "parakeet/dictation_worker.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "history/history.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::parakeet {
namespace {

using namespace std::chrono_literals;
using dictation::JobMode;
using Answer = std::expected<dictation::TranscriptionAnswer, dictation::Error>;

// A transcription the test answers by hand.
class FakeTranscription : public dictation::PendingTranscription {
 public:
  FakeTranscription(base::OneshotReceiver<Answer> answer, std::shared_ptr<std::atomic<bool>> abandoned)
      : answer_(std::move(answer)), abandoned_(std::move(abandoned)) {}
  Answer wait() override {
    auto got = answer_.recv();
    if (!got) return std::unexpected(dictation::Error(dictation::ErrorKind::cancelled, "dictation was cancelled"));
    return std::move(*got);
  }
  void abandon() override { *abandoned_ = true; }

 private:
  base::OneshotReceiver<Answer> answer_;
  std::shared_ptr<std::atomic<bool>> abandoned_;
};

struct Harness {
  support::TempDir dir;
  std::shared_ptr<history::History> history =
      history::History::open_at(dir.path() / "history.json", history::HistoryRetention::forever);
  std::mutex mutex;
  std::vector<std::string> pasted;
  std::optional<std::string> paste_error;  // every paste fails with this, after the commit check
  std::atomic<bool> hold_pastes{false};     // pastes wait while set
  std::atomic<int> pastes_begun{0};
  std::atomic<bool> throw_in_paste{false};  // a paste throws, ending the output thread
  std::atomic<bool> awaiting_consent{false};  // pastes wait for the desktop's consent
  paste::ConsentQueue::Answered consent_answer;  // what the paster tells of each answer
  std::optional<DictationWorkers> workers;  // started before the outcome receiver is kept
  base::Receiver<WorkerOutcome> outcomes;
  std::vector<std::optional<base::OneshotSender<Answer>>> answers;
  std::vector<std::shared_ptr<dictation::JobControl>> controls;

  Harness() : outcomes(make()) {}

  base::Receiver<WorkerOutcome> make() {
    auto [tx, rx] = base::unbounded_channel<WorkerOutcome>();
    PasteSink sink;
    sink.paste = [this](std::string_view text, bool, const std::function<bool()>& allowed) -> base::Result<paste::Delivery> {
      if (!allowed()) return std::unexpected(base::Report("paste was cancelled"));
      ++pastes_begun;
      if (throw_in_paste.load()) throw std::runtime_error("paste broke");
      while (hold_pastes.load()) std::this_thread::sleep_for(1ms);
      std::lock_guard lock(mutex);
      if (paste_error) return std::unexpected(base::Report(*paste_error));
      if (awaiting_consent.load()) return paste::Delivery::awaiting_consent;
      pasted.emplace_back(text);
      return {};
    };
    sink.on_consent_answer = [this](paste::ConsentQueue::Answered answered) {
      std::lock_guard lock(mutex);
      consent_answer = std::move(answered);
    };
    workers.emplace(DictationWorkers::start(history, std::move(sink), std::move(tx)));
    return std::move(rx);
  }

  std::expected<std::uint64_t, dictation::Error> job(JobMode mode = JobMode::paste) {
    auto [tx, rx] = base::oneshot<Answer>();
    dictation::DictationJob job;
    job.handoff_start = std::chrono::steady_clock::now();
    job.transcription = std::make_unique<FakeTranscription>(std::move(rx), std::make_shared<std::atomic<bool>>(false));
    job.control = std::make_shared<dictation::JobControl>();
    job.audio_ms = 1500;
    job.mode = mode;
    answers.emplace_back(std::move(tx));
    controls.push_back(job.control);
    return workers->queue(std::move(job));
  }

  void answer(std::size_t index, Answer value) { (void)std::move(*answers[index]).send(std::move(value)); }

  // Outcomes other than Transcribing, up to `count`.
  std::vector<WorkerOutcome> results(std::size_t count) {
    std::vector<WorkerOutcome> out;
    while (out.size() < count) {
      auto got = outcomes.recv_timeout(5s);
      if (!got) break;
      if (!std::holds_alternative<Transcribing>(*got)) out.push_back(std::move(*got));
    }
    return out;
  }

  std::vector<std::string> pastes() {
    std::lock_guard lock(mutex);
    return pasted;
  }
};

TEST(DictationWorker, DeliversInSpokenOrder) {
  Harness h;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(h.job(), std::uint64_t(i));
  h.answer(2, dictation::TranscriptionAnswer{"third", 10});
  h.answer(0, dictation::TranscriptionAnswer{" first ", 10});
  h.answer(1, dictation::TranscriptionAnswer{"second", 10});
  auto results = h.results(3);
  ASSERT_EQ(results.size(), 3U);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(std::get<Transcribed>(results[i]).sequence, i);
  EXPECT_EQ(h.pastes(), (std::vector<std::string>{"first", "second", "third"}));
  auto entries = h.history->recent(10);  // newest first
  ASSERT_EQ(entries.size(), 3U);
  EXPECT_EQ(entries[0].final_text, "third");
  EXPECT_EQ(entries[2].raw_text, "first");
  EXPECT_EQ(entries[2].audio_ms, 1500U);
  std::lock_guard lock(h.workers->queue_state()->mutex);
  EXPECT_TRUE(h.workers->queue_state()->in_flight.empty());
}

TEST(DictationWorker, CancelledJobIsSkippedAndLaterJobsStillArrive) {
  Harness h;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(h.job().has_value());
  h.answer(0, dictation::TranscriptionAnswer{"zero", 1});
  h.controls[1]->cancel = true;
  h.answer(1, dictation::TranscriptionAnswer{"one", 1});
  h.answer(2, dictation::TranscriptionAnswer{"two", 1});
  h.answer(3, dictation::TranscriptionAnswer{"three", 1});
  auto results = h.results(4);
  ASSERT_EQ(results.size(), 4U);
  EXPECT_EQ(std::get<Cancelled>(results[1]).sequence, 1U);
  EXPECT_EQ(std::get<Transcribed>(results[3]).text, "three");
  EXPECT_EQ(h.pastes(), (std::vector<std::string>{"zero", "two", "three"}));
  EXPECT_EQ(h.history->recent(10).size(), 3U);
}

TEST(DictationWorker, PasteLastAndBlankTranscripts) {
  Harness h;
  ASSERT_TRUE(h.workers->queue_paste_last(false).has_value());
  auto first = h.results(1);
  ASSERT_EQ(first.size(), 1U);
  EXPECT_TRUE(std::get<PasteLastFinished>(first[0]).failed);
  EXPECT_EQ(std::get<PasteLastFinished>(first[0]).text, "no previous transcript is available");

  ASSERT_TRUE(h.job().has_value());
  h.answer(0, dictation::TranscriptionAnswer{" \n\t ", 1});
  auto blank = h.results(1);
  ASSERT_EQ(blank.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<Transcribed>(blank[0]));
  EXPECT_TRUE(h.pastes().empty());
  EXPECT_EQ(h.history->len(), 0U);

  ASSERT_TRUE(h.job().has_value());
  ASSERT_TRUE(h.workers->queue_paste_last(false).has_value());
  h.answer(1, dictation::TranscriptionAnswer{"again", 1});
  auto again = h.results(2);
  ASSERT_EQ(again.size(), 2U);
  EXPECT_EQ(std::get<PasteLastFinished>(again[1]).text, "again");
  EXPECT_EQ(h.pastes(), (std::vector<std::string>{"again", "again"}));
}

TEST(DictationWorker, FailedPasteKeepsTheDictation) {
  Harness h;
  h.paste_error = "the clipboard could not be written";
  ASSERT_TRUE(h.job().has_value());
  h.answer(0, dictation::TranscriptionAnswer{"keep me", 1});
  auto results = h.results(1);
  ASSERT_EQ(results.size(), 1U);
  EXPECT_EQ(std::get<Failed>(results[0]).text, "the clipboard could not be written");
  ASSERT_EQ(h.history->len(), 1U);
  EXPECT_EQ(h.history->recent(1)[0].final_text, "keep me");
  {
    std::lock_guard lock(h.mutex);
    h.paste_error.reset();
  }
  ASSERT_TRUE(h.workers->queue_paste_last(false).has_value());
  auto again = h.results(1);
  ASSERT_EQ(again.size(), 1U);
  EXPECT_FALSE(std::get<PasteLastFinished>(again[0]).failed);
  EXPECT_EQ(h.pastes(), (std::vector<std::string>{"keep me"}));
}

// Dictations that wait for the desktop's consent end their turn at once, in the history, and the
// answers that come later name them in the order they waited.
TEST(DictationWorker, TextsWaitingForConsentEndTheirTurnAndTheirAnswersNameThem) {
  Harness h;
  h.awaiting_consent = true;
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(h.job().has_value());
  h.answer(0, dictation::TranscriptionAnswer{"first", 1});
  h.answer(1, dictation::TranscriptionAnswer{"second", 1});
  auto waiting = h.results(2);
  ASSERT_EQ(waiting.size(), 2U);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(std::get<Transcribed>(waiting[i]).delivery, paste::Delivery::awaiting_consent);
    EXPECT_EQ(std::get<Transcribed>(waiting[i]).sequence, i);
  }
  EXPECT_EQ(h.history->len(), 2U) << "not lost while the desktop asks";

  paste::ConsentQueue::Answered answer;
  {
    std::lock_guard lock(h.mutex);
    answer = h.consent_answer;
  }
  ASSERT_TRUE(answer);
  answer("first", {});
  answer("second", std::unexpected(base::Report("the user refused").context("could not create keyboard event")));
  auto answered = h.results(2);
  ASSERT_EQ(answered.size(), 2U);
  const auto& pasted = std::get<ConsentAnswered>(answered[0]);
  EXPECT_EQ(pasted.sequence, 0U);
  EXPECT_FALSE(pasted.failure);
  const auto& refused = std::get<ConsentAnswered>(answered[1]);
  EXPECT_EQ(refused.sequence, 1U);
  EXPECT_EQ(refused.text, "second");
  EXPECT_EQ(refused.failure, "could not create keyboard event");
}

// The shutdown names the worker that ended by panicking, and still joins the others.
TEST(DictationWorker, AWorkerThatPanickedIsNamedAtShutdown) {
  base::log::Capture capture;
  Harness h;
  h.throw_in_paste = true;
  ASSERT_TRUE(h.job().has_value());
  h.answer(0, dictation::TranscriptionAnswer{"lost", 1});
  for (int i = 0; i < 500 && h.pastes_begun.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(h.pastes_begun.load(), 1);
  h.workers->shutdown();
  const auto panicked = capture.find("worker panicked during shutdown");
  ASSERT_EQ(panicked.size(), 1u);
  EXPECT_EQ(panicked[0].target, "tavrin::parakeet");
  EXPECT_EQ(panicked[0].field("worker"), "dictation output");
}

TEST(DictationWorker, FailuresProgrammaticAndPrint) {
  Harness h;
  ASSERT_TRUE(h.job().has_value());
  ASSERT_TRUE(h.job(JobMode::programmatic).has_value());
  ASSERT_TRUE(h.job(JobMode::print).has_value());
  auto [print_tx, print_rx] = base::oneshot<dictation::PrintReply>();
  h.controls[2]->print_requester.emplace(std::move(print_tx));
  h.answer(0, std::unexpected(dictation::Error(dictation::ErrorKind::transcription,
                                                "Tavrin couldn't transcribe (HTTP 500): boom")));
  h.answer(1, dictation::TranscriptionAnswer{"  as said  ", 1});
  h.answer(2, dictation::TranscriptionAnswer{"printed text", 1});
  auto results = h.results(3);
  ASSERT_EQ(results.size(), 3U);
  EXPECT_EQ(std::get<Failed>(results[0]).text, "Tavrin couldn't transcribe (HTTP 500): boom");
  EXPECT_EQ(std::get<Transcribed>(results[1]).text, "  as said  ");
  EXPECT_EQ(std::get<Transcribed>(results[2]).text, "printed text");
  auto reply = print_rx.recv_timeout(1s);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(std::get<dictation::PrintText>(*reply).text, "printed text");
  EXPECT_TRUE(h.pastes().empty());
  // Only the printed one is recorded; the recent list leaves printed entries out.
  EXPECT_EQ(h.history->len(), 1U);
  EXPECT_TRUE(h.history->recent(10).empty());
}

TEST(DictationWorker, QueueHoldsSixteen) {
  Harness h;
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(h.job().has_value()) << i;
  auto refused = h.job();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "dictation queue is full");
  EXPECT_EQ(h.workers->queue_paste_last(false).error().message(), "dictation queue is full");
  for (std::size_t i = 0; i < 16; ++i) h.answer(i, dictation::TranscriptionAnswer{"x", 1});
  EXPECT_EQ(h.results(16).size(), 16U);
}

// A full pipeline refuses a paste-last at once, without waiting and without leaving a gap in
// the numbers that the output thread delivers in turn.
TEST(DictationWorker, RefusedRequestLeavesNoGap) {
  Harness h;
  h.hold_pastes = true;
  ASSERT_TRUE(h.job().has_value());
  h.answer(0, dictation::TranscriptionAnswer{"first", 1});
  for (int i = 0; i < 3000 && h.pastes_begun.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(h.pastes_begun.load(), 1);  // the output thread is busy pasting
  std::size_t accepted = 0;
  std::expected<std::uint64_t, dictation::Error> refused;
  while ((refused = h.workers->queue_paste_last(false)).has_value()) ++accepted;
  EXPECT_EQ(refused.error().message(), "dictation queue is full");
  EXPECT_LT(accepted + 1, dictation::QueueState::kCapacity);  // the channel was full, not the queue
  {
    std::lock_guard lock(h.workers->queue_state()->mutex);
    EXPECT_EQ(h.workers->queue_state()->pending_requests, accepted);
  }
  h.hold_pastes = false;
  ASSERT_TRUE(h.job().has_value());
  h.answer(1, dictation::TranscriptionAnswer{"second", 1});
  const auto results = h.results(accepted + 2);
  ASSERT_EQ(results.size(), accepted + 2);
  EXPECT_EQ(std::get<Transcribed>(results.back()).text, "second");
  std::lock_guard lock(h.workers->queue_state()->mutex);
  EXPECT_EQ(h.workers->queue_state()->pending_requests, 0U);
  EXPECT_TRUE(h.workers->queue_state()->in_flight.empty());
}

// The clipboard sink pastes the latest meeting through the paste its caller handed down, with
// the sink's own paster; without one there is no meeting transcript to paste.
TEST(DictationWorker, TheMeetingPasteIsTheOneHandedDown) {
  auto generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  int pastes = 0;
  auto sink = platform_paste_sink(generation, [&](paste::Paster&) -> base::Result<void> {
    if (++pastes == 2) return std::unexpected(base::Report("the meeting has no transcript yet"));
    return {};
  });
  EXPECT_TRUE(sink.paste_meeting().has_value());
  auto failed = sink.paste_meeting();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "the meeting has no transcript yet");
  EXPECT_EQ(pastes, 2);

  auto without = platform_paste_sink(generation, {}).paste_meeting();
  ASSERT_FALSE(without.has_value());
  EXPECT_EQ(without.error().message(), "no meeting transcript is available");
}

}  // namespace
}  // namespace tavrin::parakeet
